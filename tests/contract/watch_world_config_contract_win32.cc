// The watched service's start configuration as the watch's seam reads it
// (monitor/watch_world_config.h), for Windows only: the stand-in reads no
// configuration yet, so this file joins cases.cmake, and the native build, once it
// does.
#include "monitor/watch_world_config.h"

#include "tests/contract/contract_fixture.h"

namespace {

TEST_F(Contract, AServiceOnDemandReadsAsOnDemandAndNotDelayed) {
  SC_HANDLE service = install(kModeRuns, GENERIC_READ | GENERIC_EXECUTE);
  StartConfig config;
  config.delayed = true;
  EXPECT_EQ(world_read_start_config(service, &config), 0u);
  EXPECT_EQ(config.start_type, (DWORD)SERVICE_DEMAND_START);
  EXPECT_FALSE(config.delayed);
}

TEST_F(Contract, AnAutomaticDelayedServiceReadsAsDelayed) {
  SC_HANDLE changer = install(kModeRuns);
  ASSERT_TRUE(ChangeServiceConfigA(changer, SERVICE_NO_CHANGE, SERVICE_AUTO_START,
                                   SERVICE_NO_CHANGE, NULL, NULL, NULL, NULL, NULL, NULL, NULL));
  SERVICE_DELAYED_AUTO_START_INFO delayed = {TRUE};
  ASSERT_TRUE(ChangeServiceConfig2A(changer, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed))
      << GetLastError();
  SC_HANDLE service = open(name(), GENERIC_READ | GENERIC_EXECUTE);
  StartConfig config;
  EXPECT_EQ(world_read_start_config(service, &config), 0u);
  EXPECT_EQ(config.start_type, (DWORD)SERVICE_AUTO_START);
  EXPECT_TRUE(config.delayed);
}

}  // namespace
