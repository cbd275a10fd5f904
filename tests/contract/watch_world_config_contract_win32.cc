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

// Read for an automatic service only, the delayed flag is the one the entry has:
// none, for a service created automatic.
TEST_F(Contract, AnAutomaticServiceReadsAsAutomaticAndNotDelayed) {
  const DWORD kInvalidLevel = 124;  // ERROR_INVALID_LEVEL
  WineDiffers wine("QueryServiceConfig2A refuses SERVICE_CONFIG_DELAYED_AUTO_START_INFO with "
                   "ERROR_INVALID_LEVEL (Wine 8; its ChangeServiceConfig2A refuses the level "
                   "with 87)",
                   {{which_is("world_read_start_config(service, &config)", kInvalidLevel)}});
  SC_HANDLE changer = install(kModeRuns);
  ASSERT_TRUE(ChangeServiceConfigA(changer, SERVICE_NO_CHANGE, SERVICE_AUTO_START,
                                   SERVICE_NO_CHANGE, NULL, NULL, NULL, NULL, NULL, NULL, NULL));
  SC_HANDLE service = open(name(), GENERIC_READ | GENERIC_EXECUTE);
  StartConfig config;
  config.delayed = true;
  EXPECT_EQ(world_read_start_config(service, &config), 0u);
  EXPECT_EQ(config.start_type, (DWORD)SERVICE_AUTO_START);
  EXPECT_FALSE(config.delayed);
}

}  // namespace
