// The packages' custom action: the settings "-install" gives the entry, set on the
// entry Windows Installer made, and the lines it leaves in the package's log.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/names.h"
#include "installer/package_action.h"
#include "tests/expected_texts.h"
#include "tests/process_fixture.h"

namespace {

std::vector<std::string> logged;

void collect(const char* line) { logged.push_back(line); }

std::vector<std::string> run_action() {
  logged.clear();
  configure_installed_service(collect);
  return logged;
}

// The parts of an entry's settings that a test compares, in one comparable value.
std::vector<std::string> settings_of(const std::string& service) {
  StandinServiceConfig2 config = standin_service_config2(service);
  std::vector<std::string> parts = {config.description, std::to_string(config.reset_period),
                                    config.reboot_message, config.command,
                                    std::to_string(config.failure_actions_on_non_crash_failures),
                                    std::to_string(config.privileges_stated)};
  for (const SC_ACTION& action : config.actions) {
    parts.push_back(std::to_string(action.Type) + "/" + std::to_string(action.Delay));
  }
  for (const std::string& privilege : config.required_privileges) parts.push_back(privilege);
  return parts;
}

std::string named(const std::string& line) { return std::string(kServiceName) + ": " + line; }

class PackageActionTest : public ProcessTest {};

// What the package sets is what "-install" sets: the same calls on the same values.
TEST_F(PackageActionTest, SetsWhatInstallSets) {
  ASSERT_TRUE(standin_add_service(kServiceName, SERVICE_STOPPED));
  EXPECT_EQ(run_action(),
            (std::vector<std::string>{named(kPackageSettingsSet), named(kPackagePrivilegesStated)}));
  std::vector<std::string> by_package = settings_of(kServiceName);
  EXPECT_EQ(standin_service_state(kServiceName), (DWORD)SERVICE_STOPPED);
  EXPECT_EQ(standin_open_sc_handles(), 0);

  ASSERT_TRUE(standin_delete_service(kServiceName));
  ASSERT_FALSE(standin_service_exists(kServiceName));
  standin_set_current_directory("C:\\nvx");
  standin_add_file("C:\\nvx\\nvxcheck.exe");
  testing::internal::CaptureStdout();
  EXPECT_EQ(run_main({"nvxcheck", "-install"}), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(by_package, settings_of(kServiceName));
  EXPECT_EQ(by_package[0], kDescription);
  EXPECT_TRUE(standin_service_config2(kServiceName).failure_actions_on_non_crash_failures);
  EXPECT_EQ(standin_service_config2(kServiceName).required_privileges,
            std::vector<std::string>{"SeChangeNotifyPrivilege"});
}

struct ActionOutcome {
  const char* name;
  bool entry;  // whether Windows Installer made the entry
  const char* failing_call;
  int skip;
  DWORD code;
  std::vector<std::string> lines;
  bool restarts_set;
  // The platform's answer to the flag and to the required privileges.
  StandinFailureActionsFlag levels = StandinFailureActionsFlag::kTaken;
};

void PrintTo(const ActionOutcome& c, std::ostream* os) { *os << c.name; }

class ActionOutcomeTest : public PackageActionTest,
                          public ::testing::WithParamInterface<ActionOutcome> {};

// Whatever fails, the action says what in the log, leaves no handle open and the
// install goes on (the action has no way to fail it).
TEST_P(ActionOutcomeTest, SaysWhatWasNotSet) {
  const ActionOutcome& c = GetParam();
  if (c.entry) {
    ASSERT_TRUE(standin_add_service(kServiceName, SERVICE_STOPPED));
  }
  standin_set_failure_actions_flag(c.levels);
  standin_set_required_privileges_level(c.levels);
  if (c.failing_call != nullptr) standin_fail(c.failing_call, c.code, c.skip, 1);
  EXPECT_EQ(run_action(), c.lines);
  EXPECT_EQ(standin_open_sc_handles(), 0);
  if (c.entry) {
    EXPECT_EQ(standin_service_config2(kServiceName).actions.size(), c.restarts_set ? 3u : 0u);
  }
}

// The log's line for a line that "-install" prints: without the line break it
// begins with.
std::string logged_as(const std::string& printed) { return named(printed.substr(1)); }

// A failure of the description or the recovery actions, the privileges stated.
std::vector<std::string> then_stated(const std::string& printed) {
  return {logged_as(printed), named(kPackagePrivilegesStated)};
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ActionOutcomeTest,
    ::testing::Values(
        ActionOutcome{"NoServiceManager", true, "OpenSCManagerA", 0, ERROR_ACCESS_DENIED,
                      {named(package_not_opened("The service manager", ERROR_ACCESS_DENIED))},
                      false},
        ActionOutcome{"NoEntry", false, nullptr, 0, 0,
                      {named(package_not_opened("The service's entry",
                                                ERROR_SERVICE_DOES_NOT_EXIST))},
                      false},
        ActionOutcome{"EntryRefused", true, "OpenServiceA", 0, ERROR_ACCESS_DENIED,
                      {named(package_not_opened("The service's entry", ERROR_ACCESS_DENIED))},
                      false},
        ActionOutcome{"Description", true, "ChangeServiceConfig2A", 0, ERROR_ACCESS_DENIED,
                      then_stated(description_not_set(ERROR_ACCESS_DENIED)), true},
        ActionOutcome{"Actions", true, "ChangeServiceConfig2A", 1, ERROR_ACCESS_DENIED,
                      then_stated(recovery_not_set(ERROR_ACCESS_DENIED)), false},
        // Wine's answer to the flag: the restarts after a crash stand.
        ActionOutcome{"Flag", true, "ChangeServiceConfig2A", 2, ERROR_INVALID_PARAMETER,
                      then_stated(error_stops_not_enabled(ERROR_INVALID_PARAMETER)), true},
        ActionOutcome{"Privileges", true, "ChangeServiceConfig2A", 3, ERROR_ACCESS_DENIED,
                      {logged_as(privileges_not_stated(ERROR_ACCESS_DENIED)),
                       named(kPackageSettingsSet)},
                      true},
        // Wine and Windows before Vista: neither the flag nor the privileges.
        ActionOutcome{"Wine", true, nullptr, 0, 0,
                      {logged_as(error_stops_not_enabled(ERROR_INVALID_PARAMETER)),
                       logged_as(privileges_not_stated(ERROR_INVALID_PARAMETER))},
                      true, StandinFailureActionsFlag::kRefusedAsByWine},
        ActionOutcome{"BeforeVista", true, nullptr, 0, 0,
                      {logged_as(error_stops_not_enabled(ERROR_INVALID_LEVEL)),
                       logged_as(privileges_not_stated(ERROR_INVALID_LEVEL))},
                      true, StandinFailureActionsFlag::kRefusedBeforeVista}),
    [](const ::testing::TestParamInfo<ActionOutcome>& info) { return info.param.name; });

}  // namespace
