// An entry's start configuration: its start type and its delayed automatic start
// (level 3), read by the calls themselves and as the watch's seam reads them
// (monitor/watch_world_config.h), on a handle opened as the watch opens it.
#include "monitor/watch_world_config.h"

#include "tests/contract/contract_fixture.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

// An entry of the case's own with `start_type`, and its handle with every right.
SC_HANDLE create_with_start(SC_HANDLE scm, const std::string& full, DWORD start_type) {
  return CreateServiceA(scm, full.c_str(), full.c_str(), SERVICE_ALL_ACCESS,
                        SERVICE_WIN32_OWN_PROCESS, start_type, SERVICE_ERROR_NORMAL,
                        "C:\\nvxcontract\\nvx_contract_service.exe runs", NULL, NULL, NULL, NULL,
                        NULL);
}

// The monitor's own handle, opened to query and start, reads the start type.
TEST_F(Contract, QueryServiceConfigGivesTheStartTypeToAHandleOpenedToWatch) {
  const DWORD cases[] = {SERVICE_AUTO_START, SERVICE_DEMAND_START, SERVICE_DISABLED};
  for (DWORD start_type : cases) {
    SCOPED_TRACE(start_type);
    std::string full = name((" " + std::to_string(start_type)).c_str());
    SC_HANDLE created = create_with_start(scm_, full, start_type);
    ASSERT_NE(created, (SC_HANDLE)NULL) << GetLastError();
    names_.push_back(full);
    handles_.push_back(created);
    SC_HANDLE service = open(full, GENERIC_READ | GENERIC_EXECUTE);
    union {
      QUERY_SERVICE_CONFIGA config;
      BYTE bytes[8192];
    } buffer;
    memset(&buffer, 0xAB, sizeof buffer);
    DWORD needed = kSentinel;
    SetLastError(kSentinel);
    BOOL result = QueryServiceConfigA(service, &buffer.config, sizeof buffer, &needed);
    DWORD error = GetLastError();
    EXPECT_TRUE(result) << error;
    EXPECT_EQ(buffer.config.dwStartType, start_type);
  }
}

// What the delayed-start flag holds until a call writes it.
const BOOL kUntouchedFlag = 7;

// Reads SERVICE_CONFIG_DELAYED_AUTO_START_INFO on `service` into `*delayed`; the
// result, with the last error in `*error`.
BOOL query_delayed(SC_HANDLE service, BOOL* delayed, DWORD* error) {
  SERVICE_DELAYED_AUTO_START_INFO info = {kUntouchedFlag};
  DWORD needed = kSentinel;
  SetLastError(kSentinel);
  BOOL result = QueryServiceConfig2A(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                                     reinterpret_cast<BYTE*>(&info), sizeof info, &needed);
  *error = GetLastError();
  *delayed = info.fDelayedAutostart;
  return result;
}

// An automatic entry's delayed start, set either way, reads back on a handle opened
// to watch, as the Services applet's "Automatic (Delayed Start)" sets it.
TEST_F(Contract, ChangeServiceConfig2SetsTheDelayedAutoStartWhichReadsBack) {
  const std::vector<std::string> wine_answers = {"Value of: changed\n  Actual: false", "\n87"};
  const std::vector<std::string> wine_query = {"Value of: result\n  Actual: false", "\n124"};
  const std::vector<std::string> wine_flag = {which_is("delayed", kUntouchedFlag)};
  WineDiffers wine({8},
                   "level 3 (SERVICE_CONFIG_DELAYED_AUTO_START_INFO) is refused both ways: "
                   "ChangeServiceConfig2A with ERROR_INVALID_PARAMETER, QueryServiceConfig2A "
                   "with ERROR_INVALID_LEVEL",
                   {wine_answers, wine_query, wine_flag, wine_answers, wine_query, wine_flag});
  const BOOL cases[] = {TRUE, FALSE};
  for (BOOL setting : cases) {
    SCOPED_TRACE(setting);
    std::string full = name(setting ? " on" : " off");
    SC_HANDLE created = create_with_start(scm_, full, SERVICE_AUTO_START);
    ASSERT_NE(created, (SC_HANDLE)NULL) << GetLastError();
    names_.push_back(full);
    handles_.push_back(created);
    SERVICE_DELAYED_AUTO_START_INFO info = {setting};
    SetLastError(kSentinel);
    BOOL changed = ChangeServiceConfig2A(created, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info);
    DWORD change_error = GetLastError();
    EXPECT_TRUE(changed) << change_error;
    SC_HANDLE service = open(full, GENERIC_READ | GENERIC_EXECUTE);
    BOOL delayed;
    DWORD error;
    BOOL result = query_delayed(service, &delayed, &error);
    EXPECT_TRUE(result) << error;
    EXPECT_EQ(delayed, setting);
  }
}

// --- As the watch's seam reads it --------------------------------------------------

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
  WineDiffers wine({8},
                   "QueryServiceConfig2A refuses level 3 (SERVICE_CONFIG_DELAYED_AUTO_START_INFO) "
                   "with ERROR_INVALID_LEVEL",
                   {{which_is("world_read_start_config(service, &config)", kInvalidLevel)}});
  std::string full = name();
  SC_HANDLE created = create_with_start(scm_, full, SERVICE_AUTO_START);
  ASSERT_NE(created, (SC_HANDLE)NULL) << GetLastError();
  names_.push_back(full);
  handles_.push_back(created);
  SC_HANDLE service = open(full, GENERIC_READ | GENERIC_EXECUTE);
  StartConfig config;
  config.delayed = true;
  EXPECT_EQ(world_read_start_config(service, &config), 0u);
  EXPECT_EQ(config.start_type, (DWORD)SERVICE_AUTO_START);
  EXPECT_FALSE(config.delayed);
}

}  // namespace
