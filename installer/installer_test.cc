// "-install" and "-remove" against the stand-in's service manager: the exact text
// of every outcome, the entry that install writes, and path composition.
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <regex>

#include "common/names.h"
#include "installer/service_installer.h"
#include "tests/expected_texts.h"
#include "tests/process_fixture.h"

namespace {

class InstallerTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    standin_set_current_directory("C:\\nvx");
    standin_add_file("C:\\nvx\\nvxcheck.exe");
    lock_down("C:\\nvx");
    // Every outcome depends on a code read right after its call; a console that
    // changes the last error with each line must change none of them.
    standin_set_stdio_last_error(true, ERROR_INVALID_FUNCTION);
  }
  // Runs nvxcheck with `args` and returns its standard output; the status must be 1
  // and no service-manager handle or registry key may be left open.
  std::string run(const std::vector<std::string>& args) {
    testing::internal::CaptureStdout();
    int status = run_main(args);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(standin_open_sc_handles(), 0);
    EXPECT_EQ(standin_open_registry_keys(), 0);
    return without_line_numbers(out);
  }
};

struct OutcomeCase {
  const char* name;
  const char* option;
  std::function<void()> arrange;
  std::string out;
};
// A row names itself in a failure and in the test's listed name.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class OutcomeTest : public InstallerTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTest, PrintsItsExplanation) {
  GetParam().arrange();
  EXPECT_EQ(run({"nvxcheck", GetParam().option}), GetParam().out);
  EXPECT_EQ(standin_calls("StartServiceCtrlDispatcherA"), 0);
}

// The event source as an earlier install left it registered.
void add_source() {
  const char kOlder[] = "C:\\old\\nvxcheck.exe";
  standin_registry_set_value(kSourceKey, "EventMessageFile", REG_EXPAND_SZ,
                             std::string(kOlder, sizeof kOlder));
  standin_registry_set_value(kSourceKey, "TypesSupported", REG_DWORD, std::string("\1\0\0\0", 4));
}

// Only a created entry registers the event source, only a deleted one takes it away.
TEST_P(OutcomeTest, TouchesTheEventSourceOnlyWithTheEntry) {
  const bool install = ascii_equal_nocase(GetParam().option, "-install");
  if (!install) add_source();
  GetParam().arrange();
  run({"nvxcheck", GetParam().option});
  EXPECT_EQ(standin_registry_key_exists(kSourceKey),
            install ? GetParam().out == kInstalled : GetParam().out != kDeleted);
}

void add_own(DWORD state) { standin_add_service(kServiceName, state); }
std::function<void()> fail(const char* call, DWORD error) {
  return [=] { standin_fail(call, error); };
}
std::function<void()> drive(UINT type) {
  return [=] { standin_set_drive_type("C:\\", type); };
}
std::function<void()> then(std::function<void()> a, std::function<void()> b) {
  return [=] { a(); b(); };
}
void nothing() {}

INSTANTIATE_TEST_SUITE_P(
    Install, OutcomeTest,
    ::testing::Values(
        OutcomeCase{"ManagerDenied", "-install", fail("OpenSCManagerA", ERROR_ACCESS_DENIED),
                    kDenied},
        OutcomeCase{"ManagerUnavailable", "-install",
                    fail("OpenSCManagerA", RPC_S_SERVER_UNAVAILABLE),
                    installer_report(RPC_S_SERVER_UNAVAILABLE, "OpenSCManager")},
        OutcomeCase{"NoDriveLetter", "-install",
                    [] { standin_set_current_directory("\\\\server\\share"); }, kDrive},
        OutcomeCase{"NoRoot", "-install", drive(DRIVE_NO_ROOT_DIR), kRoot},
        OutcomeCase{"Removable", "-install", drive(DRIVE_REMOVABLE), kDrive},
        OutcomeCase{"Remote", "-install", drive(DRIVE_REMOTE), kDrive},
        OutcomeCase{"CdRom", "-install", drive(DRIVE_CDROM), kDrive},
        OutcomeCase{"RamDisk", "-install", drive(DRIVE_RAMDISK), kDrive},
        OutcomeCase{"UnknownDrive", "-install", drive(DRIVE_UNKNOWN), kDrive},
        // A letter made with subst exists only in the installing administrator's logon
        // session: LocalSystem would not find the path at boot.
        OutcomeCase{"SubstitutedDrive", "-install",
                    [] { standin_set_dos_device("C:", "\\??\\D:\\Users\\admin\\nvx"); },
                    kDrive},
        OutcomeCase{"DriveOfAVolume", "-install",
                    [] { standin_set_dos_device("C:", "\\Device\\HarddiskVolume3"); },
                    kInstalled},
        OutcomeCase{"DriveNotAskable", "-install", fail("QueryDosDeviceA", ERROR_FILE_NOT_FOUND),
                    kInstalled},
        OutcomeCase{"FileMissing", "-install", [] { standin_set_current_directory("C:\\elsewhere"); },
                    kFile},
        OutcomeCase{"Created", "-install", nothing, kInstalled},
        OutcomeCase{"CapitalOption", "-INSTALL", nothing, kInstalled},
        OutcomeCase{"CreateDenied", "-install", fail("CreateServiceA", ERROR_ACCESS_DENIED),
                    kDenied},
        OutcomeCase{"AlreadyThere", "-install", [] { add_own(SERVICE_STOPPED); }, kExists},
        OutcomeCase{"CreateFails", "-install",
                    fail("CreateServiceA", ERROR_INVALID_PARAMETER),
                    installer_report(ERROR_INVALID_PARAMETER, "CreateService")}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Remove, OutcomeTest,
    ::testing::Values(
        OutcomeCase{"ManagerDenied", "-remove", fail("OpenSCManagerA", ERROR_ACCESS_DENIED),
                    kDenied},
        OutcomeCase{"EnumerationDenied", "-remove",
                    fail("EnumServicesStatusA", ERROR_ACCESS_DENIED), kDenied},
        OutcomeCase{"EnumerationFails", "-remove", fail("EnumServicesStatusA", ERROR_MORE_DATA),
                    installer_report(ERROR_MORE_DATA, "EnumServicesStatus")},
        OutcomeCase{"Running", "-remove", [] { add_own(SERVICE_RUNNING); }, kActive},
        OutcomeCase{"Paused", "-remove", [] { add_own(SERVICE_PAUSED); }, kActive},
        OutcomeCase{"StopPending", "-remove", [] { add_own(SERVICE_STOP_PENDING); }, kActive},
        OutcomeCase{"ActiveUnderAnotherCase", "-REMOVE",
                    [] {
                      standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
                      standin_add_service("NORVAXIS check", SERVICE_RUNNING);
                    },
                    kActive},
        OutcomeCase{"OpenDenied", "-remove",
                    then([] { add_own(SERVICE_STOPPED); }, fail("OpenServiceA", ERROR_ACCESS_DENIED)),
                    kDenied},
        OutcomeCase{"NotInstalled", "-remove", nothing, kNotInstalled},
        OutcomeCase{"OpenFails", "-remove",
                    then([] { add_own(SERVICE_STOPPED); }, fail("OpenServiceA", ERROR_INVALID_NAME)),
                    installer_report(ERROR_INVALID_NAME, "OpenService")},
        OutcomeCase{"Deleted", "-remove", [] { add_own(SERVICE_STOPPED); }, kDeleted},
        OutcomeCase{"DeleteDenied", "-remove",
                    then([] { add_own(SERVICE_STOPPED); }, fail("DeleteService", ERROR_ACCESS_DENIED)),
                    kDenied},
        OutcomeCase{"DeleteFails", "-remove",
                    then([] { add_own(SERVICE_STOPPED); },
                         fail("DeleteService", ERROR_SERVICE_MARKED_FOR_DELETE)),
                    installer_report(ERROR_SERVICE_MARKED_FOR_DELETE, "DeleteService")}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

// An error report names the file and line of the call that failed; read there, the
// line must hold that call, however its arguments are laid out.
struct ReportedLineCase {
  const char* operation;  // as the report names it
  const char* call;       // the Win32 call that fails
  const char* option;
};
void PrintTo(const ReportedLineCase& c, std::ostream* os) { *os << c.operation; }

class ReportedLineTest : public InstallerTest,
                         public ::testing::WithParamInterface<ReportedLineCase> {};

TEST_P(ReportedLineTest, NamesTheLineOfTheFailedCall) {
  const ReportedLineCase& c = GetParam();
  add_own(SERVICE_STOPPED);
  standin_fail(c.call, ERROR_INVALID_PARAMETER);
  testing::internal::CaptureStdout();
  EXPECT_EQ(run_main({"nvxcheck", c.option}), 1);
  std::string out = testing::internal::GetCapturedStdout();
  std::smatch report;
  ASSERT_TRUE(std::regex_search(
      out, report,
      std::regex(std::string("\n(.+): Error 87 from ") + c.operation + " on line ([0-9]+)")))
      << out;
  std::string path = std::string(NVX_SOURCE_ROOT) + "/" + report[1].str();
  std::ifstream source(path);
  ASSERT_TRUE(source) << path;
  std::string line;
  for (int n = std::stoi(report[2].str()); n > 0; --n) ASSERT_TRUE(std::getline(source, line));
  // The name, then the arguments' parenthesis, maybe after the one that closes a macro
  // around the name: a call, not a mention in a text or comment.
  EXPECT_TRUE(std::regex_search(line, std::regex(std::string("\\b") + c.call + "\\)?\\(")))
      << path << ":" << report[2] << ": " << line;
}

INSTANTIATE_TEST_SUITE_P(
    Installer, ReportedLineTest,
    ::testing::Values(ReportedLineCase{"OpenSCManager", "OpenSCManagerA", "-install"},
                      ReportedLineCase{"CreateService", "CreateServiceA", "-install"},
                      ReportedLineCase{"EnumServicesStatus", "EnumServicesStatusA", "-remove"},
                      ReportedLineCase{"OpenService", "OpenServiceA", "-remove"},
                      ReportedLineCase{"DeleteService", "DeleteService", "-remove"}),
    [](const ::testing::TestParamInfo<ReportedLineCase>& info) {
      return std::string(info.param.operation);
    });

TEST_F(InstallerTest, InstallWritesAnAutomaticOwnProcessEntryWithAQuotedPath) {
  EXPECT_EQ(run({"nvxcheck", "-install"}), kInstalled);
  StandinServiceConfig config = standin_service_config(kServiceName);
  EXPECT_EQ(config.display_name, kServiceName);
  EXPECT_EQ(config.service_type, (DWORD)SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(config.start_type, (DWORD)SERVICE_AUTO_START);
  EXPECT_EQ(config.error_control, (DWORD)SERVICE_ERROR_NORMAL);
  EXPECT_EQ(config.binary_path, "\"C:\\nvx\\nvxcheck.exe\"");
  EXPECT_TRUE(config.load_order_group_null);
  EXPECT_TRUE(config.tag_null);
  EXPECT_TRUE(config.dependencies_null);
  EXPECT_TRUE(config.account_null);
  EXPECT_TRUE(config.password_null);
  EXPECT_EQ(standin_last_scm_access(), (DWORD)SC_MANAGER_ALL_ACCESS);
  EXPECT_EQ(standin_open_kernel_handles(), 0);
}

// Event Viewer reads the message file's path as it is, so it must not be quoted even
// where the entry's path is.
TEST_F(InstallerTest, InstallRegistersTheExecutableAsTheSourcesMessageFile) {
  const std::string kFolder = "C:\\Program Files\\Nvx";
  standin_set_current_directory(kFolder);
  standin_add_file(kFolder + "\\nvxcheck.exe");
  EXPECT_EQ(run({"nvxcheck", "-install"}), kInstalled);
  std::vector<StandinRegistryValue> values = standin_registry_values(kSourceKey);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].name, "EventMessageFile");
  EXPECT_EQ(values[0].type, (DWORD)REG_EXPAND_SZ);
  EXPECT_EQ(values[0].data, kFolder + "\\nvxcheck.exe" + std::string(1, '\0'));
  EXPECT_EQ(values[1].name, "TypesSupported");
  EXPECT_EQ(values[1].type, (DWORD)REG_DWORD);
  EXPECT_EQ(values[1].data, std::string("\7\0\0\0", 4));
}

TEST_F(InstallerTest, InstallReplacesAnOlderRegistration) {
  standin_registry_set_value(kSourceKey, "eventmessagefile", REG_SZ, "D:\\old\\nvxcheck.exe");
  standin_registry_set_value(kSourceKey, "TypesSupported", REG_SZ, "1");
  EXPECT_EQ(run({"nvxcheck", "-install"}), kInstalled);
  StandinRegistryValue file, types;
  ASSERT_TRUE(standin_registry_value(kSourceKey, "EventMessageFile", &file));
  ASSERT_TRUE(standin_registry_value(kSourceKey, "TypesSupported", &types));
  EXPECT_EQ(file.type, (DWORD)REG_EXPAND_SZ);
  const char kPath[] = "C:\\nvx\\nvxcheck.exe";
  EXPECT_EQ(file.data, std::string(kPath, sizeof kPath));
  EXPECT_EQ(types.type, (DWORD)REG_DWORD);
  EXPECT_EQ(types.data, std::string("\7\0\0\0", 4));
}

// A registry call that fails costs one more line; the entry is made or gone all the
// same.
struct SourceFailureCase {
  const char* name;
  const char* option;
  std::function<void()> arrange;
  std::string out;
  bool entry_after;
};
void PrintTo(const SourceFailureCase& c, std::ostream* os) { *os << c.name; }

class SourceFailureTest : public InstallerTest,
                          public ::testing::WithParamInterface<SourceFailureCase> {};

TEST_P(SourceFailureTest, AddsOneLineAndKeepsTheOutcome) {
  const SourceFailureCase& c = GetParam();
  if (!ascii_equal_nocase(c.option, "-install")) add_own(SERVICE_STOPPED);
  add_source();
  c.arrange();
  EXPECT_EQ(run({"nvxcheck", c.option}), c.out);
  EXPECT_EQ(standin_service_exists(kServiceName), c.entry_after);
}

INSTANTIATE_TEST_SUITE_P(
    Source, SourceFailureTest,
    ::testing::Values(
        SourceFailureCase{"CreateKeyDenied", "-install", fail("RegCreateKeyExA", ERROR_ACCESS_DENIED),
                          kInstalled + source_key_not_created(ERROR_ACCESS_DENIED), true},
        SourceFailureCase{"MessageFileRefused", "-install",
                          fail("RegSetValueExA", ERROR_KEY_DELETED),
                          kInstalled + source_value_not_set(ERROR_KEY_DELETED, "EventMessageFile"),
                          true},
        SourceFailureCase{"TypesRefused", "-install",
                          [] { standin_fail("RegSetValueExA", ERROR_ACCESS_DENIED, 1); },
                          kInstalled + source_value_not_set(ERROR_ACCESS_DENIED, "TypesSupported"),
                          true},
        SourceFailureCase{"DeleteDenied", "-remove", fail("RegDeleteKeyA", ERROR_ACCESS_DENIED),
                          kDeleted + source_not_removed(ERROR_ACCESS_DENIED), false},
        // The platform refuses to delete a key that has subkeys.
        SourceFailureCase{"KeyWithSubkey", "-remove",
                          [] { standin_registry_add_key(std::string(kSourceKey) + "\\Extra"); },
                          kDeleted + source_not_removed(ERROR_ACCESS_DENIED), false}),
    [](const ::testing::TestParamInfo<SourceFailureCase>& info) { return info.param.name; });

TEST_F(InstallerTest, RemoveDeletesTheStoppedEntryAndLeavesOthers) {
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  add_own(SERVICE_STOPPED);
  EXPECT_EQ(run({"nvxcheck", "-remove"}), kDeleted);
  EXPECT_FALSE(standin_service_exists(kServiceName));
  EXPECT_TRUE(standin_service_exists(kWatchedServiceName));
  EXPECT_EQ(standin_last_service_access(), (DWORD)SERVICE_ALL_ACCESS);
}

TEST_F(InstallerTest, AnActiveServiceIsNotRemoved) {
  add_own(SERVICE_RUNNING);
  EXPECT_EQ(run({"nvxcheck", "-remove"}), kActive);
  EXPECT_TRUE(standin_service_exists(kServiceName));
  EXPECT_EQ(standin_calls("OpenServiceA"), 0);
}

// The path the file check opens, for argv[0] as typed in a current directory: joined
// to it, or as it stands when it is a full path already.
struct PathCase {
  const char* name;
  const char* directory;
  const char* argv0;
  const char* opened;  // null: no file is opened
  std::string out;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class PathTest : public InstallerTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathTest, ComposesFromTheCurrentDirectoryAndTheNameAsTyped) {
  const PathCase& c = GetParam();
  standin_set_current_directory(c.directory);
  standin_add_file("C:\\\\nvxcheck.exe");
  standin_add_file("C:\\nvx\\bin\\nvxcheck.exe");
  EXPECT_EQ(run({c.argv0, "-install"}), c.out);
  EXPECT_EQ(standin_opened_files(),
            c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{});
}

// In the root, Authenticated Users may add folders beside the executable, and modify
// it: a file made there inherits that.
std::string installed_in_the_root(const char* exe) {
  return kInstalled + can_change("Authenticated Users", "folder", "C:\\") +
         can_change("Authenticated Users", "file", exe) + kReplaceAdvice;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathTest,
    ::testing::Values(
        PathCase{"BareName", "C:\\nvx", "nvxcheck", "C:\\nvx\\nvxcheck.exe", kInstalled},
        PathCase{"WithExtension", "C:\\nvx", "nvxcheck.exe", "C:\\nvx\\nvxcheck.exe",
                 kInstalled},
        PathCase{"CapitalExtension", "C:\\nvx", "NVXCHECK.EXE", "C:\\nvx\\NVXCHECK.EXE.exe",
                 kFile},
        PathCase{"Relative", "C:\\nvx", "bin\\nvxcheck", "C:\\nvx\\bin\\nvxcheck.exe",
                 kInstalled},
        PathCase{"DriveRoot", "C:\\", "nvxcheck", "C:\\\\nvxcheck.exe",
                 installed_in_the_root("C:\\\\nvxcheck.exe")},
        PathCase{"DirectoryNamedExe", "C:\\tools.exe", "nvxcheck", "C:\\tools.exe\\nvxcheck",
                 kFile},
        // Not fully qualified, so joined as typed: on the drive's current folder, from
        // the drive's root, or not a drive letter at all.
        PathCase{"DriveRelative", "C:\\nvx", "C:nvxcheck", "C:\\nvx\\C:nvxcheck.exe", kFile},
        PathCase{"RootRelative", "C:\\nvx", "\\nvx\\nvxcheck.exe",
                 "C:\\nvx\\\\nvx\\nvxcheck.exe", kFile},
        PathCase{"NotADriveLetter", "C:\\nvx", "1:\\nvx\\nvxcheck.exe",
                 "C:\\nvx\\1:\\nvx\\nvxcheck.exe", kFile},
        // A full path, as PowerShell passes it, is the path, wherever it is typed.
        PathCase{"Full", "C:\\other", "C:\\nvx\\nvxcheck.exe", "C:\\nvx\\nvxcheck.exe",
                 kInstalled},
        PathCase{"FullInItsOwnFolder", "C:\\nvx", "C:\\nvx\\nvxcheck.exe",
                 "C:\\nvx\\nvxcheck.exe", kInstalled},
        PathCase{"FullWithoutExtension", "C:\\other", "C:\\nvx\\bin\\nvxcheck",
                 "C:\\nvx\\bin\\nvxcheck.exe", kInstalled},
        PathCase{"FullLowerCaseDrive", "C:\\other", "c:\\nvx\\nvxcheck.exe",
                 "c:\\nvx\\nvxcheck.exe", kInstalled},
        PathCase{"FullCapitalExtension", "C:\\other", "C:\\NVX\\NVXCHECK.EXE",
                 "C:\\NVX\\NVXCHECK.EXE.exe", kFile},
        PathCase{"FullInTheRoot", "C:\\other", "C:\\nvxcheck.exe", "C:\\nvxcheck.exe",
                 installed_in_the_root("C:\\nvxcheck.exe")},
        PathCase{"FullMissing", "C:\\nvx", "C:\\other\\nvxcheck.exe", "C:\\other\\nvxcheck.exe",
                 kFile},
        // Checked as any path: a drive that is not there, a share with no drive letter.
        PathCase{"FullOnNoDrive", "C:\\nvx", "N:\\nvx\\nvxcheck.exe", nullptr, kRoot},
        PathCase{"FullOnAShare", "C:\\nvx", "\\\\server\\share\\nvxcheck.exe", nullptr, kDrive}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// A full path needs no current directory: one that cannot be read stops nothing.
TEST_F(InstallerTest, AFullPathIsTakenWithoutTheCurrentDirectory) {
  standin_fail("GetCurrentDirectoryA", ERROR_ACCESS_DENIED);
  EXPECT_EQ(run({"C:\\nvx\\nvxcheck.exe", "-install"}), kInstalled);
  EXPECT_EQ(standin_calls("GetCurrentDirectoryA"), 0);
  EXPECT_EQ(standin_service_config(kServiceName).binary_path, "\"C:\\nvx\\nvxcheck.exe\"");
}

TEST_F(InstallerTest, AnUnreadableCurrentDirectoryCreatesNothing) {
  standin_fail("GetCurrentDirectoryA", ERROR_ACCESS_DENIED);
  EXPECT_EQ(run({"nvxcheck", "-install"}),
            "\nThe current directory could not be read (error 5), so the path to the .exe"
            " cannot be composed.\n");
  EXPECT_EQ(standin_calls("OpenSCManagerA"), 0);
}

const size_t kGuard = 32;
const std::string kTooLongDirectory =
    "\nThe current directory is longer than 248 characters, so the path to the .exe"
    " cannot be composed.\n";
const std::string kTooLongPath =
    "\nThe path to the .exe would be longer than 259 characters; run the installer"
    " from a shorter directory.\n";

// Composes the path for `name` into a buffer with a guard behind it: the result is
// `expected` when `message` is empty, else false with `message` printed; never a byte
// past the buffer.
void expect_composition(const std::string& name, const std::string& expected,
                        const std::string& message) {
  char buffer[kInstallPathSize + kGuard];
  memset(buffer, 'Z', sizeof buffer);
  testing::internal::CaptureStdout();
  bool composed = compose_install_path(name.c_str(), buffer, kInstallPathSize);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(composed, message.empty());
  ASSERT_EQ(out, message);
  if (composed) {
    ASSERT_EQ(std::string(buffer), expected);
  }
  ASSERT_EQ(std::string(buffer + kInstallPathSize, kGuard), std::string(kGuard, 'Z'));
}

// Every length of directory and name around the limits: either the exact path or
// one message, never a byte past the buffer.
TEST_F(InstallerTest, CompositionIsBoundedForEveryLength) {
  for (size_t dir_length : {3, 4, 10, 100, 200, 240, 245, 246, 247, 248, 249, 250, 255,
                            258, 259, 260, 261, 300}) {
    std::string directory = "C:\\" + std::string(dir_length - 3, 'd');
    standin_set_current_directory(directory);
    for (size_t name_length : {1, 2, 8, 100, 200, 240, 250, 251, 252, 253, 254, 255,
                               256, 257, 258, 259, 260, 300, 5000}) {
      for (const char* extension : {"", ".exe"}) {
        std::string name = std::string(name_length, 'n') + extension;
        std::string expected = directory + "\\" + name;
        if (*extension == '\0') expected += ".exe";
        std::string message;
        if (dir_length >= kCurrentDirectoryLimit) {
          message = kTooLongDirectory;
        } else if (expected.size() >= kInstallPathSize) {
          message = kTooLongPath;
        }
        SCOPED_TRACE("directory " + std::to_string(dir_length) + ", name " +
                     std::to_string(name.size()));
        ASSERT_NO_FATAL_FAILURE(expect_composition(name, expected, message));
      }
    }
  }
}

// A full name of every length around the limit, in any current directory: the name
// as it stands (with ".exe" if it has none) or the one message, never a byte past the
// buffer.
TEST_F(InstallerTest, AFullNameIsBoundedForEveryLength) {
  standin_set_current_directory("C:\\" + std::string(240, 'd'));
  for (size_t length : {3, 4, 100, 250, 254, 255, 256, 258, 259, 260, 261, 300, 5000}) {
    for (const char* extension : {"", ".exe"}) {
      std::string name = "C:\\" + std::string(length - 3, 'n') + extension;
      std::string expected = *extension == '\0' ? name + ".exe" : name;
      std::string message = expected.size() >= kInstallPathSize ? kTooLongPath : "";
      SCOPED_TRACE("name " + std::to_string(name.size()));
      ASSERT_NO_FATAL_FAILURE(expect_composition(name, expected, message));
    }
  }
}

TEST_F(InstallerTest, ATooLongPathEndsWithStatusOneAndCreatesNothing) {
  standin_set_current_directory("C:\\" + std::string(200, 'd'));
  std::string out = run({std::string(100, 'n'), "-install"});
  EXPECT_NE(out.find("would be longer than 259 characters"), std::string::npos) << out;
  EXPECT_EQ(standin_calls("OpenSCManagerA"), 0);
  EXPECT_EQ(standin_calls("CreateServiceA"), 0);
}

TEST(AsciiCompare, IgnoresTheCaseOfAsciiLettersOnly) {
  EXPECT_TRUE(ascii_equal_nocase("-InStAlL", "-install"));
  EXPECT_TRUE(ascii_equal_nocase("", ""));
  EXPECT_FALSE(ascii_equal_nocase("-install", "-installer"));
  EXPECT_FALSE(ascii_equal_nocase("-instal", "-install"));
  EXPECT_FALSE(ascii_equal_nocase("\xc9", "\xe9"));
  EXPECT_FALSE(ascii_equal_nocase("[", "{"));
}

class RunInstallerTest : public ProcessTest {};

// The result is the closing of the service manager's handle: 0 when no action ran or
// the handle could not be closed.
// The values are the command line's contract: 1 installs, 0 removes.
static_assert(kInstallAction == 1 && kRemoveAction == 0, "run_installer's actions are 1 and 0");

TEST_F(RunInstallerTest, ReturnsWhetherTheManagersHandleWasClosed) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(run_installer(NULL, 2), 0);
  EXPECT_EQ(run_installer(NULL, -1), 0);
  EXPECT_EQ(standin_calls("OpenSCManagerA"), 0);
  EXPECT_NE(run_installer(NULL, kRemoveAction), 0);
  standin_fail("CloseServiceHandle", ERROR_INVALID_HANDLE, 0, 1);
  EXPECT_EQ(run_installer(NULL, kRemoveAction), 0);
  testing::internal::GetCapturedStdout();
}

}  // namespace
