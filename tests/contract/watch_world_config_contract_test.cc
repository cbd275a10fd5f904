// The watched service's start configuration as the watch's seam reads it
// (monitor/watch_world_config.h), on a handle opened as the watch opens it.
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

// An automatic entry, kept for the fixture to delete.
SC_HANDLE create_automatic(SC_HANDLE scm, const std::string& full,
                         std::vector<std::string>* names, std::vector<SC_HANDLE>* handles) {
  SC_HANDLE created = CreateServiceA(scm, full.c_str(), full.c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                     SERVICE_ERROR_NORMAL,
                                     "C:\\nvxcontract\\nvx_contract_service.exe runs", NULL,
                                     NULL, NULL, NULL, NULL);
  if (created == NULL) return NULL;
  names->push_back(full);
  handles->push_back(created);
  return created;
}

// Read for an automatic service only, the delayed flag is the one the entry has:
// none, for a service created automatic.
TEST_F(Contract, AnAutomaticServiceReadsAsAutomaticAndNotDelayed) {
  const DWORD kInvalidLevel = 124;  // ERROR_INVALID_LEVEL
  WineDiffers wine({8},
                   "QueryServiceConfig2A refuses level 3 (SERVICE_CONFIG_DELAYED_AUTO_START_INFO) "
                   "with ERROR_INVALID_LEVEL",
                   {{which_is("world_read_start_config(service, &config)", kInvalidLevel)}});
  std::string full = name();
  ASSERT_NE(create_automatic(scm_, full, &names_, &handles_), (SC_HANDLE)NULL)
      << GetLastError();
  SC_HANDLE service = open(full, GENERIC_READ | GENERIC_EXECUTE);
  StartConfig config;
  config.delayed = true;
  EXPECT_EQ(world_read_start_config(service, &config), 0u);
  EXPECT_EQ(config.start_type, (DWORD)SERVICE_AUTO_START);
  EXPECT_FALSE(config.delayed);
}

}  // namespace
