// What "-install" does once the entry is made: the description and recovery actions
// it sets on the entry, and the warning when broad groups can change the executable
// or its folder. Each case checks the exact lines after the four success lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/names.h"
#include "installer/permission_check.h"
#include "tests/expected_texts.h"
#include "tests/process_fixture.h"

namespace {

const char kFolder[] = "C:\\nvx";
const char kExe[] = "C:\\nvx\\nvxcheck.exe";

class AfterInstallTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    standin_set_current_directory(kFolder);
    standin_add_file(kExe);
    lock_down(kFolder);
  }
  // Runs "nvxcheck -install" and returns what it printed after the four success lines;
  // the entry must stand and every descriptor read must be released.
  std::string lines_after_install() {
    testing::internal::CaptureStdout();
    int status = run_main({"nvxcheck", "-install"});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(standin_service_exists(kServiceName));
    EXPECT_EQ(standin_unreleased_security_descriptors(), 0u);
    EXPECT_EQ(out.compare(0, sizeof kInstalled - 1, kInstalled), 0) << out;
    return out.size() < sizeof kInstalled ? "" : out.substr(sizeof kInstalled - 1);
  }
};

// --- Description and recovery actions ---------------------------------------------

TEST_F(AfterInstallTest, TheEntryGetsItsDescriptionAndRestartsAfterEveryFailure) {
  EXPECT_EQ(lines_after_install(), "");
  StandinServiceConfig2 config = standin_service_config2(kServiceName);
  EXPECT_EQ(config.description, kDescription);
  EXPECT_EQ(config.reset_period, 86400u);
  std::vector<std::pair<int, DWORD>> actions;
  for (const SC_ACTION& action : config.actions) actions.emplace_back(action.Type, action.Delay);
  EXPECT_EQ(actions, (std::vector<std::pair<int, DWORD>>(3, {SC_ACTION_RESTART, 60000})));
  EXPECT_EQ(config.reboot_message, "");
  EXPECT_EQ(config.command, "");
  EXPECT_TRUE(config.failure_actions_on_non_crash_failures);
  EXPECT_TRUE(config.privileges_stated);
  EXPECT_EQ(config.required_privileges, std::vector<std::string>{"SeChangeNotifyPrivilege"});
  EXPECT_EQ(standin_calls("ChangeServiceConfig2A"), 4);
  EXPECT_EQ(standin_service_config(kServiceName).binary_path, "\"C:\\nvx\\nvxcheck.exe\"");
}

struct SettingFailure {
  const char* name;
  int skip;  // ChangeServiceConfig2A calls that succeed first: description, actions, flag,
             // privileges
  int times;
  DWORD code;
  std::function<void()> arrange;
  std::string lines;
};

void PrintTo(const SettingFailure& c, std::ostream* os) { *os << c.name; }

class SettingFailureTest : public AfterInstallTest,
                           public ::testing::WithParamInterface<SettingFailure> {};

TEST_P(SettingFailureTest, AddsItsLineAndTheInstallStands) {
  const SettingFailure& c = GetParam();
  c.arrange();
  standin_fail("ChangeServiceConfig2A", c.code, c.skip, c.times);
  EXPECT_EQ(lines_after_install(), c.lines);
}

void nothing() {}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingFailureTest,
    ::testing::Values(
        SettingFailure{"Description", 0, 1, ERROR_ACCESS_DENIED, nothing,
                       description_not_set(ERROR_ACCESS_DENIED)},
        SettingFailure{"Actions", 1, 1, ERROR_ACCESS_DENIED, nothing,
                       recovery_not_set(ERROR_ACCESS_DENIED)},
        // The restarts stand; only the part for stops with an error code is missing.
        SettingFailure{"Flag", 2, 1, ERROR_ACCESS_DENIED, nothing,
                       error_stops_not_enabled(ERROR_ACCESS_DENIED)},
        // Refused actions: the flag is not tried, and one line says so; the
        // privileges are tried all the same.
        SettingFailure{"ActionsBeforeVista", 1, 1, ERROR_ACCESS_DENIED,
                       [] {
                         standin_set_failure_actions_flag(
                             StandinFailureActionsFlag::kRefusedBeforeVista);
                         standin_set_required_privileges_level(
                             StandinFailureActionsFlag::kRefusedBeforeVista);
                       },
                       recovery_not_set(ERROR_ACCESS_DENIED) +
                           privileges_not_stated(ERROR_INVALID_LEVEL)},
        SettingFailure{"Privileges", 3, 1, ERROR_ACCESS_DENIED, nothing,
                       privileges_not_stated(ERROR_ACCESS_DENIED)},
        // Every line, and before the warning.
        SettingFailure{"AllBeforeTheWarning", 0, -1, ERROR_INVALID_PARAMETER,
                       [] { standin_set_no_dacl(kFolder); },
                       description_not_set(ERROR_INVALID_PARAMETER) +
                           recovery_not_set(ERROR_INVALID_PARAMETER) +
                           privileges_not_stated(ERROR_INVALID_PARAMETER) +
                           no_access_list("folder", kFolder) + kReplaceAdvice}),
    [](const ::testing::TestParamInfo<SettingFailure>& info) { return info.param.name; });

// Where the platform has no flag for stops with an error code, the restarts after a
// crash are set all the same, and the line says which part is missing; the same
// platforms have no list of required privileges either, and a line says so.
struct NoFlag {
  const char* platform;
  StandinFailureActionsFlag support;
  DWORD code;
};
void PrintTo(const NoFlag& c, std::ostream* os) { *os << c.platform; }

class NoFlagTest : public AfterInstallTest, public ::testing::WithParamInterface<NoFlag> {};

TEST_P(NoFlagTest, TheRestartsAfterACrashStand) {
  const NoFlag& c = GetParam();
  standin_set_failure_actions_flag(c.support);
  standin_set_required_privileges_level(c.support);
  EXPECT_EQ(lines_after_install(), error_stops_not_enabled(c.code) + privileges_not_stated(c.code));
  StandinServiceConfig2 config = standin_service_config2(kServiceName);
  EXPECT_EQ(config.actions.size(), 3u);
  EXPECT_EQ(config.reset_period, 86400u);
  EXPECT_FALSE(config.failure_actions_on_non_crash_failures);
  EXPECT_FALSE(config.privileges_stated);
  EXPECT_EQ(config.description, kDescription);
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, NoFlagTest,
    ::testing::Values(
        NoFlag{"Wine", StandinFailureActionsFlag::kRefusedAsByWine, ERROR_INVALID_PARAMETER},
        NoFlag{"BeforeVista", StandinFailureActionsFlag::kRefusedBeforeVista,
               ERROR_INVALID_LEVEL}),
    [](const ::testing::TestParamInfo<NoFlag>& info) { return info.param.platform; });

// --- Who can change the executable and the folders of its path ----------------------

const char kEveryone[] = "S-1-1-0";
const char kAuthenticatedUsers[] = "S-1-5-11";
const char kUsers[] = "S-1-5-32-545";
const char kInteractive[] = "S-1-5-4";
const char kGuests[] = "S-1-5-32-546";
const char kAnonymous[] = "S-1-5-7";
const char kSystem[] = "S-1-5-18";
const char kAdministrators[] = "S-1-5-32-544";

const BYTE kAllow = ACCESS_ALLOWED_ACE_TYPE, kDeny = ACCESS_DENIED_ACE_TYPE;
const DWORD kReadExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
// "Modify" in the security editor: read, write, execute and delete.
const DWORD kModify = kReadExecute | FILE_GENERIC_WRITE | DELETE;
const BYTE kFolderInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// What reading a path's security gives: a DACL, none at all, or a failure.
struct Security {
  enum Kind { kDefault, kDacl, kNoDacl, kUnreadable } kind;
  std::vector<StandinAce> aces;
  DWORD error;
};
Security dacl(std::vector<StandinAce> aces) { return {Security::kDacl, std::move(aces), 0}; }
const Security kDefault{Security::kDefault, {}, 0};
const Security kNoDacl{Security::kNoDacl, {}, 0};
Security unreadable(DWORD error) { return {Security::kUnreadable, {}, error}; }

void give(const char* path, const Security& security) {
  switch (security.kind) {
    case Security::kDefault:
      break;
    case Security::kDacl:
      standin_set_dacl(path, security.aces);
      break;
    case Security::kNoDacl:
      standin_set_no_dacl(path);
      break;
    case Security::kUnreadable:
      standin_set_security_error(path, security.error);
      break;
  }
}

// Administrators and SYSTEM with full control, as a careful administrator leaves it.
std::vector<StandinAce> admins_and_system() {
  return {{kAllow, 0, FILE_ALL_ACCESS, kSystem}, {kAllow, 0, FILE_ALL_ACCESS, kAdministrators}};
}
std::vector<StandinAce> admins_and_system_and(std::vector<StandinAce> more) {
  std::vector<StandinAce> aces = admins_and_system();
  aces.insert(aces.end(), more.begin(), more.end());
  return aces;
}

struct DaclCase {
  const char* name;
  Security folder;
  Security file;
  std::string lines;
};

void PrintTo(const DaclCase& c, std::ostream* os) { *os << c.name; }

class DaclTest : public AfterInstallTest, public ::testing::WithParamInterface<DaclCase> {};

TEST_P(DaclTest, WarnsExactlyWhenABroadGroupCanChangeTheFolderOrTheFile) {
  const DaclCase& c = GetParam();
  give(kFolder, c.folder);
  give(kExe, c.file);
  EXPECT_EQ(lines_after_install(), c.lines);
}

std::string folder_warning(const char* group) {
  return can_change(group, "folder", kFolder) + kReplaceAdvice;
}
std::string file_warning(const char* group) {
  return can_change(group, "file", kExe) + kReplaceAdvice;
}

INSTANTIATE_TEST_SUITE_P(
    Dacls, DaclTest,
    ::testing::Values(
        DaclCase{"AdministratorsAndSystemOnly", dacl(admins_and_system()), dacl(admins_and_system()), ""},
        DaclCase{"AdministratorsFullControl",
                 dacl(admins_and_system_and({{kAllow, 0, GENERIC_ALL, kAdministrators}})), kDefault,
                 ""},
        DaclCase{"EveryoneReadAndExecute",
                 dacl(admins_and_system_and({{kAllow, kFolderInherit, kReadExecute, kEveryone}})),
                 dacl(admins_and_system_and({{kAllow, 0, kReadExecute | GENERIC_READ, kEveryone}})),
                 ""},
        // Attributes and extended attributes change no code.
        DaclCase{"EveryoneWriteAttributesOnly",
                 dacl(admins_and_system_and(
                     {{kAllow, 0, FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA, kEveryone}})),
                 kDefault, ""},
        DaclCase{"EveryoneWriteOnTheFolder",
                 dacl(admins_and_system_and({{kAllow, 0, GENERIC_WRITE, kEveryone}})), kDefault,
                 folder_warning("Everyone")},
        // What the folder hands down reaches the file made in it.
        DaclCase{"EveryoneWriteHandedDown",
                 dacl(admins_and_system_and({{kAllow, kFolderInherit, GENERIC_WRITE, kEveryone}})),
                 kDefault,
                 can_change("Everyone", "folder", kFolder) + can_change("Everyone", "file", kExe) +
                     kReplaceAdvice},
        DaclCase{"EveryoneWriteOnTheFile", kDefault,
                 dacl(admins_and_system_and({{kAllow, 0, FILE_WRITE_DATA, kEveryone}})),
                 file_warning("Everyone")},
        DaclCase{"UsersDeleteChild",
                 dacl(admins_and_system_and({{kAllow, 0, FILE_DELETE_CHILD, kUsers}})), kDefault,
                 folder_warning("Users")},
        DaclCase{"AuthenticatedUsersModifyInherited", kDefault,
                 dacl(admins_and_system_and({{kAllow, INHERITED_ACE, kModify, kAuthenticatedUsers}})),
                 file_warning("Authenticated Users")},
        DaclCase{"InteractiveAppend",
                 dacl(admins_and_system_and({{kAllow, 0, FILE_APPEND_DATA, kInteractive}})), kDefault,
                 folder_warning("INTERACTIVE")},
        DaclCase{"GuestsChangePermissions", kDefault,
                 dacl(admins_and_system_and({{kAllow, 0, WRITE_DAC, kGuests}})),
                 file_warning("Guests")},
        DaclCase{"AnonymousTakeOwnership", kDefault,
                 dacl(admins_and_system_and({{kAllow, 0, WRITE_OWNER, kAnonymous}})),
                 file_warning("ANONYMOUS LOGON")},
        DaclCase{"EveryoneFullControlOnBoth",
                 dacl(admins_and_system_and({{kAllow, kFolderInherit, GENERIC_ALL, kEveryone}})),
                 dacl(admins_and_system_and({{kAllow, 0, FILE_ALL_ACCESS, kEveryone}})),
                 can_change("Everyone", "folder", kFolder) + can_change("Everyone", "file", kExe) +
                     kReplaceAdvice},
        // Inherit-only: for what the folder will hold, not for the folder itself.
        DaclCase{"InheritOnlyDoesNotApply",
                 dacl(admins_and_system_and(
                     {{kAllow, INHERIT_ONLY_ACE | kFolderInherit, GENERIC_ALL, kUsers}})),
                 dacl(admins_and_system()), ""},
        // The deny for Everyone comes first, so it holds for Users too.
        DaclCase{"DenyBeforeAllow", kDefault,
                 dacl(admins_and_system_and(
                     {{kDeny, 0, FILE_GENERIC_WRITE | DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER,
                       kEveryone},
                      {kAllow, 0, FILE_ALL_ACCESS, kUsers}})),
                 ""},
        DaclCase{"DenyAfterAllow", kDefault,
                 dacl(admins_and_system_and({{kAllow, 0, FILE_ALL_ACCESS, kUsers},
                                            {kDeny, 0, FILE_ALL_ACCESS, kEveryone}})),
                 file_warning("Users")},
        // A deny names its rights: delete stays allowed.
        DaclCase{"DenyOfSomeRights", kDefault,
                 dacl(admins_and_system_and({{kDeny, 0, FILE_GENERIC_WRITE, kEveryone},
                                            {kAllow, 0, FILE_GENERIC_WRITE | DELETE, kEveryone}})),
                 file_warning("Everyone")},
        // A deny for Guests is no deny for Users.
        DaclCase{"DenyForAnotherGroup", kDefault,
                 dacl(admins_and_system_and({{kDeny, 0, FILE_ALL_ACCESS, kGuests},
                                            {kAllow, 0, FILE_ALL_ACCESS, kUsers}})),
                 file_warning("Users")},
        DaclCase{"NoDacl", kNoDacl, kDefault, no_access_list("folder", kFolder) + kReplaceAdvice},
        DaclCase{"Unreadable", kDefault, unreadable(ERROR_ACCESS_DENIED),
                 not_checked("file", kExe, ERROR_ACCESS_DENIED) + kReplaceAdvice}),
    [](const ::testing::TestParamInfo<DaclCase>& info) { return info.param.name; });

// Every folder the path goes through is read, from the executable's up to the drive's
// root ("." and ".." resolved, a drive's root kept whole), then the file as installed.
struct FolderCase {
  const char* name;
  const char* directory;
  const char* argv0;
  std::vector<std::string> queried;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class FolderTest : public AfterInstallTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderTest, ReadsEveryFolderUpToTheRootThenTheFile) {
  const FolderCase& c = GetParam();
  standin_set_current_directory(c.directory);
  standin_add_file("C:\\\\nvxcheck.exe");
  standin_add_file("C:\\nvx\\bin\\nvxcheck.exe");
  lock_down("C:\\");
  testing::internal::CaptureStdout();
  EXPECT_EQ(run_main({c.argv0, "-install"}), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kInstalled);
  EXPECT_EQ(standin_security_queries(), c.queried);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderTest,
    ::testing::Values(
        FolderCase{"BareName", "C:\\nvx", "nvxcheck",
                   {"C:\\nvx", "C:\\", "C:\\nvx\\nvxcheck.exe"}},
        FolderCase{"Relative", "C:\\nvx", "bin\\nvxcheck",
                   {"C:\\nvx\\bin", "C:\\nvx", "C:\\", "C:\\nvx\\bin\\nvxcheck.exe"}},
        FolderCase{"DriveRoot", "C:\\", "nvxcheck", {"C:\\", "C:\\\\nvxcheck.exe"}},
        FolderCase{"Full", "C:\\other", "C:\\nvx\\bin\\nvxcheck.exe",
                   {"C:\\nvx\\bin", "C:\\nvx", "C:\\", "C:\\nvx\\bin\\nvxcheck.exe"}},
        FolderCase{"DotsAndDoubledBackslashes", "C:\\nvx", ".\\bin\\..\\\\bin\\\\nvxcheck",
                   {"C:\\nvx\\bin", "C:\\nvx", "C:\\",
                    "C:\\nvx\\.\\bin\\..\\\\bin\\\\nvxcheck.exe"}},
        FolderCase{"UpPastTheRoot", "C:\\nvx", "..\\..\\..\\nvxcheck",
                   {"C:\\", "C:\\nvx\\..\\..\\..\\nvxcheck.exe"}}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

// The composed path always doubles the backslash after a drive letter; a path that
// does not is in the root all the same, not in the drive's current folder.
TEST_F(AfterInstallTest, AFileInADriveRootIsInTheRoot) {
  standin_add_file("C:\\nvxcheck.exe");
  lock_down("C:\\");
  testing::internal::CaptureStdout();
  warn_if_replaceable("C:\\nvxcheck.exe");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(standin_security_queries(), (std::vector<std::string>{"C:\\", "C:\\nvxcheck.exe"}));
}

// Installed where Windows puts programs, nothing is open to a broad group; in a folder
// an administrator makes under the root, Authenticated Users may change the folder and
// the file, as the root hands down to what is made in it.
struct DefaultFolder {
  const char* name;
  std::string folder;
  std::string lines;
};

void PrintTo(const DefaultFolder& c, std::ostream* os) { *os << c.name; }

class DefaultFolderTest : public AfterInstallTest,
                          public ::testing::WithParamInterface<DefaultFolder> {};

TEST_P(DefaultFolderTest, WarnsOnlyWhereTheDefaultsLetBroadGroupsChangeIt) {
  const DefaultFolder& c = GetParam();
  standin_set_current_directory(c.folder);
  standin_add_file(c.folder + "\\nvxcheck.exe");
  EXPECT_EQ(lines_after_install(), c.lines);
}

const char kMade[] = "C:\\Made";

INSTANTIATE_TEST_SUITE_P(
    Defaults, DefaultFolderTest,
    ::testing::Values(
        DefaultFolder{"ProgramFilesIsQuiet", "C:\\Program Files\\Norvaxis Check", ""},
        DefaultFolder{"AFolderMadeUnderTheRootIsNot", kMade,
                      can_change("Authenticated Users", "folder", kMade) +
                          can_change("Authenticated Users", "file",
                                     std::string(kMade) + "\\nvxcheck.exe") +
                          kReplaceAdvice}),
    [](const ::testing::TestParamInfo<DefaultFolder>& info) { return info.param.name; });

// A folder further up is checked for the rights that let someone rebuild the path:
// delete it, delete what it holds, change its permissions or owner; adding files
// or folders beside the path is no such right. Installed from C:\nvx\bin (locked
// down), C:\nvx and C:\ given each access list in turn.
struct AboveCase {
  const char* name;
  Security nvx;
  Security root;
  std::string lines;
};

void PrintTo(const AboveCase& c, std::ostream* os) { *os << c.name; }

const char kBin[] = "C:\\nvx\\bin";

class AboveTest : public AfterInstallTest, public ::testing::WithParamInterface<AboveCase> {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    standin_set_current_directory(kBin);
    standin_add_file(std::string(kBin) + "\\nvxcheck.exe");
    lock_down(kBin);
  }
};

TEST_P(AboveTest, WarnsForEachFolderUpToTheRootThatABroadGroupCanChange) {
  const AboveCase& c = GetParam();
  give(kFolder, c.nvx);
  give("C:\\", c.root);
  EXPECT_EQ(lines_after_install(), c.lines);
}

std::string above_warning(const char* group, const char* folder) {
  return can_change(group, "folder", folder) + kReplaceAdvice;
}

INSTANTIATE_TEST_SUITE_P(
    Above, AboveTest,
    ::testing::Values(
        // C:\nvx as made under the root: Authenticated Users may delete it.
        AboveCase{"AsMadeUnderTheRoot", kDefault, kDefault,
                  above_warning("Authenticated Users", kFolder)},
        AboveCase{"LockedAllTheWay", dacl(admins_and_system()), kDefault, ""},
        AboveCase{"DeleteAbove", dacl(admins_and_system_and({{kAllow, 0, DELETE, kUsers}})),
                  kDefault, above_warning("Users", kFolder)},
        AboveCase{"DeleteChildOnTheRoot", dacl(admins_and_system()),
                  dacl(admins_and_system_and({{kAllow, 0, FILE_DELETE_CHILD, kEveryone}})),
                  above_warning("Everyone", "C:\\")},
        AboveCase{"ChangePermissionsAbove",
                  dacl(admins_and_system_and({{kAllow, 0, WRITE_DAC, kInteractive}})), kDefault,
                  above_warning("INTERACTIVE", kFolder)},
        AboveCase{"TakeOwnershipAbove",
                  dacl(admins_and_system_and({{kAllow, 0, WRITE_OWNER, kGuests}})), kDefault,
                  above_warning("Guests", kFolder)},
        AboveCase{"GenericAllOnTheRoot", dacl(admins_and_system()),
                  dacl(admins_and_system_and({{kAllow, 0, GENERIC_ALL, kAnonymous}})),
                  above_warning("ANONYMOUS LOGON", "C:\\")},
        AboveCase{"AddingBesideThePathIsNoPathRight",
                  dacl(admins_and_system_and(
                      {{kAllow, 0,
                        FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES,
                        kUsers}})),
                  dacl(admins_and_system_and({{kAllow, 0, FILE_GENERIC_WRITE, kEveryone}})), ""},
        AboveCase{"InheritOnlyAbove",
                  dacl(admins_and_system_and(
                      {{kAllow, INHERIT_ONLY_ACE | kFolderInherit, GENERIC_ALL, kUsers}})),
                  kDefault, ""},
        AboveCase{"DeniedAbove",
                  dacl(admins_and_system_and({{kDeny, 0, DELETE, kEveryone},
                                             {kAllow, 0, DELETE | FILE_GENERIC_READ, kUsers}})),
                  kDefault, ""},
        AboveCase{"NoDaclAbove", kNoDacl, kDefault,
                  no_access_list("folder", kFolder) + kReplaceAdvice},
        AboveCase{"UnreadableRoot", dacl(admins_and_system()), unreadable(ERROR_ACCESS_DENIED),
                  not_checked("folder", "C:\\", ERROR_ACCESS_DENIED) + kReplaceAdvice},
        // One line for each folder, in order, before the advice.
        AboveCase{"EveryFolderNamed", dacl(admins_and_system_and({{kAllow, 0, DELETE, kUsers}})),
                  dacl(admins_and_system_and({{kAllow, 0, FILE_DELETE_CHILD, kEveryone}})),
                  can_change("Users", "folder", kFolder) +
                      can_change("Everyone", "folder", "C:\\") + kReplaceAdvice}),
    [](const ::testing::TestParamInfo<AboveCase>& info) { return info.param.name; });

// Anyone but the machine's administrators who owns the executable or a folder of its
// path, or is allowed to change it, can replace what runs as LocalSystem: named as the
// security editor shows the account. The machine's administrators and the
// placeholders for what is created later are no such one; the account that runs
// "-install" is, since its unelevated programs carry its SID, and its line says so.
const char kAlice[] = "S-1-5-21-1004336348-1177238915-682003330-1002";
const char kDomainUsers[] = "S-1-5-21-3623811015-3361044348-30300820-513";
const char kUnnamed[] = "S-1-5-21-3623811015-3361044348-30300820-1107";
const char kLocal[] = "S-1-2-0";
const char kThisOrganization[] = "S-1-5-15";
const char kLocalService[] = "S-1-5-19";
const char kCreatorOwner[] = "S-1-3-0";
const char kOwnerRights[] = "S-1-3-4";
const char kTrustedInstaller[] = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

struct WhoCase {
  const char* name;
  std::function<void()> arrange;  // after C:\nvx is locked down
  std::string lines;
};

void PrintTo(const WhoCase& c, std::ostream* os) { *os << c.name; }

class WhoTest : public AfterInstallTest, public ::testing::WithParamInterface<WhoCase> {};

TEST_P(WhoTest, WarnsForAnyOwnerOrEntryButTheMachinesAdministrators) {
  standin_add_account(kAlice, {"DESKTOP", "alice", SidTypeUser});
  standin_add_account(kDomainUsers, {"CONTOSO", "Domain Users", SidTypeGroup});
  GetParam().arrange();
  EXPECT_EQ(lines_after_install(), GetParam().lines);
}

std::string installer_file_warning() {
  return installer_can_change("DESKTOP\\admin", "file", kExe) + kReplaceAdvice +
         kInstallingAccountAdvice;
}

std::function<void()> owns(const char* path, const char* sid) {
  return [=] { standin_set_owner(path, sid); };
}
// `sid` may change the file: its access list holds SYSTEM's entry and `entry`.
std::function<void()> file_entry(StandinAce entry) {
  return [=] { standin_set_dacl(kExe, {{kAllow, 0, FILE_ALL_ACCESS, kSystem}, entry}); };
}
std::function<void()> file_allows(const char* sid, DWORD mask) {
  return file_entry({kAllow, 0, mask, sid});
}

// Makes C:\nvx a junction to `target` on a fixed D:, locked down as C:\nvx is, with
// the executable there.
void link_folder(const std::string& target) {
  standin_set_drive_type("D:\\", DRIVE_FIXED);
  standin_add_file(target + "\\nvxcheck.exe");
  lock_down(target.substr(0, target.rfind('\\')));
  standin_add_link(kFolder, target);
}

INSTANTIATE_TEST_SUITE_P(
    Who, WhoTest,
    ::testing::Values(
        // A file moved out of a user's Downloads keeps that user as its owner.
        WhoCase{"FileOwnedByAUser", owns(kExe, kAlice), file_warning("DESKTOP\\alice")},
        WhoCase{"FolderOwnedByAUser", owns(kFolder, kAlice), folder_warning("DESKTOP\\alice")},
        WhoCase{"OwnedByAnAccountWithNoName", owns(kExe, kUnnamed), file_warning(kUnnamed)},
        WhoCase{"OwnedByABroadGroup", owns(kExe, kUsers), file_warning("Users")},
        WhoCase{"OwnedByTheInstallingAccount", owns(kExe, kStandinInstallingAccount),
                installer_file_warning()},
        WhoCase{"FolderOwnedByTheInstallingAccount", owns(kFolder, kStandinInstallingAccount),
                installer_can_change("DESKTOP\\admin", "folder", kFolder) + kReplaceAdvice +
                    kInstallingAccountAdvice},
        WhoCase{"TheInstallingAccountOnTheFolderAbove",
                [] {
                  standin_set_dacl("C:\\", {{kAllow, 0, FILE_ALL_ACCESS, kSystem},
                                            {kAllow, 0, WRITE_DAC, kStandinInstallingAccount}});
                },
                installer_can_change("DESKTOP\\admin", "folder", "C:\\") + kReplaceAdvice +
                    kInstallingAccountAdvice},
        WhoCase{"TheInstallingAccountReadAndExecute",
                file_allows(kStandinInstallingAccount, kReadExecute), ""},
        // A broad group's line and the account's, each with its advice.
        WhoCase{"ABroadGroupAndTheInstallingAccount",
                [] {
                  standin_set_dacl(kFolder, admins_and_system_and({{kAllow, 0, DELETE, kUsers}}));
                  standin_set_owner(kExe, kStandinInstallingAccount);
                },
                can_change("Users", "folder", kFolder) +
                    installer_can_change("DESKTOP\\admin", "file", kExe) + kReplaceAdvice +
                    kInstallingAccountAdvice},
        WhoCase{"OwnedBySystem", owns(kExe, kSystem), ""},
        WhoCase{"OwnedByTrustedInstaller", owns(kFolder, kTrustedInstaller), ""},
        WhoCase{"DomainUsersWrite", file_allows(kDomainUsers, FILE_GENERIC_WRITE),
                file_warning("CONTOSO\\Domain Users")},
        WhoCase{"LocalModify", file_allows(kLocal, kModify), file_warning("LOCAL")},
        WhoCase{"ThisOrganizationDelete", file_allows(kThisOrganization, DELETE),
                file_warning("This Organization")},
        WhoCase{"LocalServiceWrite", file_allows(kLocalService, FILE_WRITE_DATA),
                file_warning("LOCAL SERVICE")},
        WhoCase{"AUserFullControl", file_allows(kAlice, FILE_ALL_ACCESS),
                file_warning("DESKTOP\\alice")},
        WhoCase{"AUserWithNoNameGenericAll", file_allows(kUnnamed, GENERIC_ALL),
                file_warning(kUnnamed)},
        WhoCase{"AUserOnTheFolderAbove",
                [] {
                  standin_set_dacl("C:\\", {{kAllow, 0, FILE_ALL_ACCESS, kSystem},
                                            {kAllow, 0, WRITE_OWNER, kAlice}});
                },
                above_warning("DESKTOP\\alice", "C:\\")},
        // Read and execute change nothing, whoever holds them.
        WhoCase{"AUserReadAndExecute", file_allows(kAlice, kReadExecute), ""},
        WhoCase{"TheInstallingAccountFullControl",
                file_allows(kStandinInstallingAccount, FILE_ALL_ACCESS), installer_file_warning()},
        // Placeholders apply to what is created later, OWNER RIGHTS to the owner.
        WhoCase{"CreatorOwnerFullControl", file_allows(kCreatorOwner, FILE_ALL_ACCESS), ""},
        WhoCase{"OwnerRightsFullControl", file_allows(kOwnerRights, FILE_ALL_ACCESS), ""},
        WhoCase{"AdministratorsAndTrustedInstaller",
                [] {
                  standin_set_dacl(kExe, {{kAllow, 0, FILE_ALL_ACCESS, kAdministrators},
                                          {kAllow, 0, FILE_ALL_ACCESS, kTrustedInstaller}});
                },
                ""},
        // Everyone's deny holds for every account.
        WhoCase{"EveryoneDeniedBeforeAUser",
                [] {
                  standin_set_dacl(kExe, {{kDeny, 0, FILE_ALL_ACCESS & ~READ_CONTROL, kEveryone},
                                          {kAllow, 0, FILE_ALL_ACCESS, kAlice}});
                },
                ""},
        // The broad groups come first; one line for each object.
        WhoCase{"ABroadGroupBeforeAUser",
                [] {
                  standin_set_dacl(kExe, {{kAllow, 0, FILE_ALL_ACCESS, kAlice},
                                          {kAllow, 0, FILE_WRITE_DATA, kUsers}});
                  standin_set_owner(kExe, kAlice);
                },
                file_warning("Users")},
        WhoCase{"AUserBeforeTheOwner",
                [] {
                  standin_set_dacl(kExe, {{kAllow, 0, FILE_ALL_ACCESS, kDomainUsers}});
                  standin_set_owner(kExe, kAlice);
                },
                file_warning("CONTOSO\\Domain Users")},
        // Through a junction the path leads elsewhere: the link itself, and the folders
        // above where it leads, decide as much as the folders as typed.
        WhoCase{"ThroughALockedJunction", [] { link_folder("D:\\apps\\nvx"); }, ""},
        WhoCase{"AJunctionAUserMayWrite",
                [] {
                  link_folder("D:\\apps\\nvx");
                  standin_set_dacl(kFolder, admins_and_system_and({{kAllow, 0, FILE_WRITE_DATA, kAlice}}));
                },
                folder_warning("DESKTOP\\alice")},
        WhoCase{"AJunctionOwnedByAUser",
                [] {
                  link_folder("D:\\apps\\nvx");
                  standin_set_owner(kFolder, kAlice);
                },
                folder_warning("DESKTOP\\alice")},
        WhoCase{"AJunctionWhoseTargetIsWritable",
                [] {
                  link_folder("D:\\apps\\nvx");
                  standin_set_dacl("D:\\apps\\nvx",
                                   admins_and_system_and({{kAllow, kFolderInherit, GENERIC_WRITE, kUsers}}));
                },
                can_change("Users", "folder", kFolder) + can_change("Users", "file", kExe) +
                    kReplaceAdvice},
        WhoCase{"AJunctionWhoseTargetsFolderMayBeRenamed",
                [] {
                  link_folder("D:\\apps\\nvx");
                  standin_set_dacl("D:\\apps", admins_and_system_and({{kAllow, 0, DELETE, kDomainUsers}}));
                },
                above_warning("CONTOSO\\Domain Users", "D:\\apps")},
        WhoCase{"ASymbolicLinkToTheExecutable",
                [] {
                  standin_set_drive_type("D:\\", DRIVE_FIXED);
                  standin_add_file("D:\\apps\\nvxcheck.exe");
                  lock_down("D:\\apps");
                  standin_add_link(kExe, "D:\\apps\\nvxcheck.exe");
                  standin_set_owner("D:\\apps", kAlice);
                },
                above_warning("DESKTOP\\alice", "D:\\apps")},
        WhoCase{"ASymbolicLinkAnyoneMayChange",
                [] {
                  standin_set_drive_type("D:\\", DRIVE_FIXED);
                  standin_add_file("D:\\apps\\nvxcheck.exe");
                  lock_down("D:\\apps");
                  standin_add_link(kExe, "D:\\apps\\nvxcheck.exe");
                  standin_set_dacl(kExe, admins_and_system_and({{kAllow, 0, WRITE_DAC, kEveryone}}));
                },
                file_warning("Everyone")},
        WhoCase{"ProgramFilesIsQuiet",
                [] {
                  standin_set_current_directory("C:\\Program Files\\Norvaxis Check");
                  standin_add_file("C:\\Program Files\\Norvaxis Check\\nvxcheck.exe");
                },
                ""}),
    [](const ::testing::TestParamInfo<WhoCase>& info) { return info.param.name; });

std::string read_source_file(const char* name) {
  std::ifstream file(std::string(NVX_SOURCE_ROOT) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The guide to installing by hand and the release's README.txt list every line that
// may follow an install, as it is printed, with N for the code and GROUP and PATH for
// the names.
TEST(Readmes, ListEveryLineThatMayFollowAnInstall) {
  auto with_n = [](std::string line) {
    size_t at = line.find("error 0");
    if (at != std::string::npos) line.replace(at, 7, "error N");
    return line.substr(1);  // without the line break it begins with
  };
  std::vector<std::string> lines = {
      with_n(description_not_set(0)),
      with_n(recovery_not_set(0)),
      with_n(error_stops_not_enabled(0)),
      with_n(source_key_not_created(0)),
      with_n(source_value_not_set(0, "EventMessageFile")),
      with_n(source_value_not_set(0, "TypesSupported")),
      with_n(privileges_not_stated(0)),
      with_n(can_change("GROUP", "folder", "PATH")),
      with_n(installer_can_change("ACCOUNT", "folder", "PATH")),
      with_n(no_access_list("folder", "PATH")),
      with_n(not_checked("folder", "PATH", 0)),
  };
  // The install guide's table gives each advice by its first line, package/README.txt whole.
  std::vector<std::string> first_lines = lines;
  for (const char* advice : {kReplaceAdvice, kInstallingAccountAdvice}) {
    std::istringstream text(advice + 1);
    bool first = true;
    for (std::string line; std::getline(text, line); first = false) {
      lines.push_back(line);
      if (first) first_lines.push_back(line);
    }
  }
  const std::string kReadme = read_source_file("docs/installing.md");
  const std::string kPackaged = read_source_file("package/README.txt");
  ASSERT_FALSE(kReadme.empty());
  ASSERT_FALSE(kPackaged.empty());
  for (const std::string& line : lines) {
    EXPECT_NE(kPackaged.find(line), std::string::npos) << "package/README.txt lacks: " << line;
  }
  for (const std::string& line : first_lines) {
    EXPECT_NE(kReadme.find(line), std::string::npos) << "docs/installing.md lacks: " << line;
  }
}

// Every text an administrator reads, each a path from the source root: the READMEs,
// HACKING.md with the references in dev/, and every guide in docs/.
std::vector<std::string> administrators_texts() {
  std::vector<std::string> paths = {"README.md", "HACKING.md", "package/README.txt"};
  std::vector<std::string> guides;
  for (const char* folder : {"dev", "docs"}) {
    const std::filesystem::path guide_folder = std::filesystem::path(NVX_SOURCE_ROOT) / folder;
    for (const auto& entry : std::filesystem::directory_iterator(guide_folder)) {
      if (entry.path().extension() == ".md") {
        guides.push_back(std::string(folder) + "/" + entry.path().filename().string());
      }
    }
  }
  std::sort(guides.begin(), guides.end());
  paths.insert(paths.end(), guides.begin(), guides.end());
  return paths;
}

// The texts' recipe for setting the recovery actions by hand, where "-install" could
// not, sets what "-install" sets: every `sc.exe failure` and `sc.exe failureflag` line
// they give is the one made here from the entry "-install" leaves.
TEST_F(AfterInstallTest, TheTextsRecipeForTheRecoveryActionsSetsWhatInstallSets) {
  EXPECT_EQ(lines_after_install(), "");
  const StandinServiceConfig2 config = standin_service_config2(kServiceName);
  ASSERT_FALSE(config.actions.empty());
  std::string failure = std::string("sc.exe failure \"") + kServiceName + "\" reset= " +
                        std::to_string(config.reset_period) + " actions= ";
  for (size_t i = 0; i < config.actions.size(); ++i) {
    ASSERT_EQ(config.actions[i].Type, SC_ACTION_RESTART);
    failure += (i == 0 ? "" : "/") + std::string("restart/") + std::to_string(config.actions[i].Delay);
  }
  const std::string flag = std::string("sc.exe failureflag \"") + kServiceName + "\" " +
                           (config.failure_actions_on_non_crash_failures ? "1" : "0");
  const std::regex recipe("sc\\.exe failure(flag)? [^`\r\n]*");
  int found = 0;
  bool in_release_readme = false;
  for (const std::string& path : administrators_texts()) {
    const std::string text = read_source_file(path.c_str());
    for (std::sregex_iterator i(text.begin(), text.end(), recipe), end; i != end; ++i) {
      std::string line = (*i)[0].str();
      line.erase(line.find_last_not_of(" \t") + 1);
      EXPECT_EQ(line, (*i)[1].matched ? flag : failure) << path;
      ++found;
      if (path == "package/README.txt" && !(*i)[1].matched) in_release_readme = true;
    }
  }
  EXPECT_GE(found, 4) << "the recipe of both lines in the guide and in README.txt";
  EXPECT_TRUE(in_release_readme) << "package/README.txt gives no sc.exe failure line";
}

}  // namespace
