// End to end under Wine: the service entry "nvxcheck -install" makes and
// "nvxcheck -remove" deletes, typed at a console as an administrator would, read back
// from the SCM and started from the folder it names.
#include "tests/e2e/e2e_harness.h"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "tests/expected_texts.h"

namespace e2e {
namespace {

// The entry "-install" writes, read back from the SCM.
::testing::AssertionResult HasInstalledEntry(const std::string& binary_path) {
  ScHandle service(OpenServiceA(g_scm, kServiceName, SERVICE_QUERY_CONFIG));
  if (!service) return ::testing::AssertionFailure() << "OpenServiceA: " << GetLastError();
  DWORD needed = 0;
  QueryServiceConfigA(service.get(), nullptr, 0, &needed);
  std::vector<char> buffer(needed);
  QUERY_SERVICE_CONFIGA* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
  if (needed == 0 || !QueryServiceConfigA(service.get(), config, needed, &needed)) {
    return ::testing::AssertionFailure() << "QueryServiceConfigA: " << GetLastError();
  }
  const std::string account = config->lpServiceStartName ? config->lpServiceStartName : "(null)";
  const std::string display = config->lpDisplayName ? config->lpDisplayName : "(null)";
  if (config->dwServiceType == SERVICE_WIN32_OWN_PROCESS && config->dwStartType == SERVICE_AUTO_START &&
      config->dwErrorControl == SERVICE_ERROR_NORMAL && account == "LocalSystem" && display == kServiceName &&
      config->lpBinaryPathName == binary_path) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "entry: type " << config->dwServiceType << ", start "
                                       << config->dwStartType << ", error control " << config->dwErrorControl
                                       << ", account " << account << ", display name " << display
                                       << ", path [" << config->lpBinaryPathName << "]; expected 16, 2, 1, "
                                       << "LocalSystem, " << kServiceName << ", [" << binary_path << "]";
}

// The executable a running service was started from, or why it cannot be told.
std::string ServiceImage(SC_HANDLE service) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ServiceProcessId(service));
  if (!process) return "(OpenProcess: " + std::to_string(GetLastError()) + ")";
  char image[MAX_PATH];
  DWORD size = sizeof image;
  std::string result = QueryFullProcessImageNameA(process, 0, image, &size)
                           ? std::string(image, size)
                           : "(QueryFullProcessImageNameA: " + std::to_string(GetLastError()) + ")";
  CloseHandle(process);
  return result;
}

class InstallOption : public ScmSuite {
 protected:
  void SetUp() override { ASSERT_TRUE(RemoveService(kServiceName)); }
  void TearDown() override { EXPECT_TRUE(RemoveService(kServiceName)); }
};

struct InstallCase {
  const char* name;
  const char* command;  // "{dir}" stands for the executable's folder
  const char* dir;      // where it is typed; null for the executable's folder
  bool installed_before;
  std::string out;      // kInstalledThere: what an install of the executable prints
  bool installed_after;
};

// Stands for InstalledUnderWine(), which names the paths of the executable's folder as
// the test program is told them.
const char kInstalledThere[] = "{installed}";

void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.command; }

std::string Expand(std::string text) {
  const size_t at = text.find("{dir}");
  if (at != std::string::npos) text.replace(at, 5, g_paths.nvx_dir);
  return text;
}

class InstallFromConsole : public InstallOption, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(InstallFromConsole, PrintsTheOutcomeAndLeavesTheEntryItDescribes) {
  const InstallCase& c = GetParam();
  if (c.installed_before) {
    ASSERT_TRUE(InstallWithOption());
  }
  EXPECT_TRUE(Types(Expand(c.command), c.dir ? c.dir : g_paths.nvx_dir,
                    c.out == kInstalledThere ? InstalledUnderWine() : c.out));
  if (c.installed_after) {
    EXPECT_TRUE(HasInstalledEntry(CheckBinaryPath()));
  } else {
    EXPECT_FALSE(IsInstalled(kServiceName));
  }
}

// The path is the current folder joined with the name as typed, or the name itself
// when it is a full path, ".exe" appended unless a case-sensitive search finds it:
// Wine's files are found in any case, so "NVXCHECK.EXE" fails only by becoming
// NVXCHECK.EXE.exe.
INSTANTIATE_TEST_SUITE_P(
    Typed, InstallFromConsole,
    ::testing::Values(InstallCase{"BareName", "nvxcheck -install", nullptr, false, kInstalledThere, true},
                      InstallCase{"WithExtension", "nvxcheck.exe -install", nullptr, false, kInstalledThere,
                                  true},
                      InstallCase{"CapitalOption", "nvxcheck -INSTALL", nullptr, false, kInstalledThere, true},
                      InstallCase{"Again", "nvxcheck -install", nullptr, true, kExists, true},
                      InstallCase{"CapitalName", "NVXCHECK.EXE -install", nullptr, false, kFile, false},
                      InstallCase{"FullPathElsewhere", "{dir}\\nvxcheck.exe -install", "C:\\", false,
                                  kInstalledThere, true},
                      InstallCase{"FullPathWithoutExtension", "{dir}\\nvxcheck -install", "C:\\windows",
                                  false, kInstalledThere, true},
                      InstallCase{"QuotedFullPath", "\"{dir}\\nvxcheck.exe\" -install", "C:\\", false,
                                  kInstalledThere, true}),
    [](const ::testing::TestParamInfo<InstallCase>& info) { return std::string(info.param.name); });

// A full path from a batch file in another folder, and straight from CreateProcess
// as PowerShell starts a program (its full path for the name, no cmd in between).
TEST_F(InstallOption, AFullPathInstallsFromABatchFileOrAsPowerShellStartsIt) {
  const std::string batch_dir = "C:\\nvxbatch";
  const std::string batch = batch_dir + "\\install.bat";
  CreateDirectoryA(batch_dir.c_str(), nullptr);
  HANDLE file = CreateFileA(batch.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  const std::string line = "@\"" + g_paths.nvx_dir + "\\nvxcheck.exe\" -install\r\n";
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr));
  CloseHandle(file);

  EXPECT_TRUE(Types(batch, batch_dir, InstalledUnderWine()));
  EXPECT_TRUE(HasInstalledEntry(CheckBinaryPath()));
  ASSERT_TRUE(RemoveService(kServiceName));

  EXPECT_TRUE(Runs(g_paths.nvx_dir + "\\nvxcheck.exe -install", "C:\\windows", InstalledUnderWine()));
  EXPECT_TRUE(HasInstalledEntry(CheckBinaryPath()));
  DeleteFileA(batch.c_str());
  RemoveDirectoryA(batch_dir.c_str());
}

// Nothing is installed to watch, so the service runs and idles, which is all these
// removals need.
TEST_F(InstallOption, RemoveRefusesAnActiveServiceAndDeletesAStoppedOne) {
  ASSERT_TRUE(InstallWithOption());
  ScHandle check(OpenServiceA(g_scm, kServiceName, SERVICE_ALL_ACCESS));
  ASSERT_TRUE(check);
  ASSERT_TRUE(StartService(check.get()));
  ASSERT_TRUE(WaitForState(check.get(), SERVICE_RUNNING)) << Describe(Query(check.get()));

  EXPECT_TRUE(Types("nvxcheck -remove", g_paths.nvx_dir, kActive));
  EXPECT_EQ(State(check.get()), DWORD(SERVICE_RUNNING));
  ASSERT_TRUE(Control(check.get(), SERVICE_CONTROL_PAUSE, SERVICE_PAUSED));
  EXPECT_TRUE(Types("nvxcheck -remove", g_paths.nvx_dir, kActive));
  EXPECT_EQ(State(check.get()), DWORD(SERVICE_PAUSED));

  ASSERT_TRUE(StopsCleanly(check.get()));
  // Wine drops a deleted entry only once no handle to it is left open.
  check = ScHandle();
  EXPECT_TRUE(Types("nvxcheck -remove", g_paths.nvx_dir, kDeleted));
  EXPECT_TRUE(WaitFor(kStateBoundMs, [] { return !IsInstalled(kServiceName); }))
      << kServiceName << " is still installed after DeleteService SUCCESS";
  EXPECT_TRUE(Types("nvxcheck -remove", g_paths.nvx_dir, kNotInstalled));
}

// The classic unquoted-path hole, set up for real: a copy of nvxcheck in a folder with
// a space, and C:\Program.exe planted where an unquoted path would find it first.
class InstalledUnderSpace : public InstallOption {
 protected:
  const std::string folder_ = "C:\\Program Files\\Nvx Check";
  const std::string copy_ = folder_ + "\\nvxcheck.exe";
  const std::string planted_ = "C:\\Program.exe";
  const std::string marker_ = "C:\\Program.ran";  // written by every run of planted_

  void SetUp() override {
    InstallOption::SetUp();
    CreateDirectoryA(folder_.c_str(), nullptr);
    ASSERT_TRUE(CopyFileA((g_paths.nvx_dir + "\\nvxcheck.exe").c_str(), copy_.c_str(), FALSE)) << GetLastError();
    ASSERT_TRUE(CopyFileA((g_paths.nvx_dir + "\\leaves_marker.exe").c_str(), planted_.c_str(), FALSE))
        << GetLastError();
    DeleteFileA(marker_.c_str());
  }

  void TearDown() override {
    InstallOption::TearDown();
    // A service's image may stay locked a moment after it reported stopped.
    for (const std::string& file : {planted_, marker_, copy_}) {
      EXPECT_TRUE(WaitFor(kStateBoundMs, [&] {
        return DeleteFileA(file.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
      })) << "cannot delete " << file << ": " << GetLastError();
    }
    RemoveDirectoryA(folder_.c_str());
  }

  bool PlantedRan() const { return GetFileAttributesA(marker_.c_str()) != INVALID_FILE_ATTRIBUTES; }
};

TEST_F(InstalledUnderSpace, TheServiceRunsTheInstalledExecutableNotThePlantedOne) {
  // Proof that the plant works: the same path unquoted runs it.
  ConsoleRun unquoted;
  ASSERT_TRUE(RunConsole(copy_ + " -help", "C:\\", &unquoted));
  ASSERT_TRUE(PlantedRan()) << "the planted " << planted_ << " did not run for an unquoted " << copy_;
  ASSERT_TRUE(DeleteFileA(marker_.c_str()));

  ASSERT_TRUE(Types("nvxcheck -install", folder_, InstalledUnderWine(copy_)));
  EXPECT_TRUE(HasInstalledEntry("\"" + copy_ + "\""));

  ScHandle check(OpenServiceA(g_scm, kServiceName, SERVICE_ALL_ACCESS));
  ASSERT_TRUE(check);
  ASSERT_TRUE(StartService(check.get()))
      << (PlantedRan() ? "the planted program ran: " + ReadFileFrom(marker_, 0) : "");
  ASSERT_TRUE(WaitForState(check.get(), SERVICE_RUNNING)) << Describe(Query(check.get()));
  EXPECT_EQ(ServiceImage(check.get()), copy_);
  EXPECT_EQ(Query(check.get()).dwControlsAccepted, kAcceptStopPause);
  EXPECT_TRUE(Control(check.get(), SERVICE_CONTROL_PAUSE, SERVICE_PAUSED));
  EXPECT_TRUE(Control(check.get(), SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING));
  EXPECT_TRUE(StopsCleanly(check.get()));
  EXPECT_FALSE(PlantedRan()) << ReadFileFrom(marker_, 0);
}

// The description the Services applet shows. Wine also takes the recovery actions,
// but can neither give them back (QueryServiceConfig2A fails at that level) nor act on
// them (its SCM restarts nothing), so only the description is read back here.
TEST_F(InstallOption, GivesTheEntryTheDescriptionTheServicesAppletShows) {
  ASSERT_TRUE(InstallWithOption());
  ScHandle service(OpenServiceA(g_scm, kServiceName, SERVICE_QUERY_CONFIG));
  ASSERT_TRUE(service) << GetLastError();
  std::vector<BYTE> buffer(8192);
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceConfig2A(service.get(), SERVICE_CONFIG_DESCRIPTION, buffer.data(),
                                   DWORD(buffer.size()), &needed))
      << GetLastError();
  const char* description = reinterpret_cast<SERVICE_DESCRIPTIONA*>(buffer.data())->lpDescription;
  EXPECT_STREQ(description, kDescription);
}

// Wine makes a file's DACL from its Unix mode: owner and SYSTEM with full control,
// Everyone with read and execute, and with write, append and delete-child too when
// the mode lets everyone write. run_e2e.sh sets the modes of the folders under
// modes\ and of the copy of nvxcheck.exe in each. Everyone's line is what Windows
// would print for such a path; InstalledUnderWine adds Wine's owner, the installing
// account, for every other path.
struct ModeCase {
  const char* name;  // the folder under modes\, named by its mode and the file's
  bool folder_warned;
  bool file_warned;
  const char* above = nullptr;  // a folder further up, under modes\, that is warned
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class InstallFromModes : public InstallOption, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(InstallFromModes, WarnsWhenEveryoneCanWriteTheFolderOrTheFile) {
  const ModeCase& c = GetParam();
  const std::string folder = g_paths.nvx_dir + "\\modes\\" + c.name;
  const std::string exe = folder + "\\nvxcheck.exe";
  ASSERT_NE(GetFileAttributesA(exe.c_str()), INVALID_FILE_ATTRIBUTES) << exe << ": made by run_e2e.sh";
  std::vector<std::pair<std::string, std::string>> windows;
  if (c.folder_warned) windows.emplace_back(folder, can_change("Everyone", "folder", folder));
  if (c.above) {
    const std::string above = g_paths.nvx_dir + "\\modes\\" + c.above;
    windows.emplace_back(above, can_change("Everyone", "folder", above));
  }
  if (c.file_warned) windows.emplace_back(exe, can_change("Everyone", "file", exe));
  EXPECT_TRUE(Types("nvxcheck -install", folder, InstalledUnderWine(exe, windows)));
  EXPECT_TRUE(HasInstalledEntry("\"" + exe + "\""));
}

INSTANTIATE_TEST_SUITE_P(Modes, InstallFromModes,
                         ::testing::Values(ModeCase{"folder777-exe644", true, false},
                                           ModeCase{"folder755-exe666", false, true},
                                           ModeCase{"folder755-exe644", false, false},
                                           // Anyone may delete or rename the folder above.
                                           ModeCase{"above777\\folder755-exe644", false, false, "above777"}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                           std::string name = info.param.name;
                           name.erase(std::remove_if(name.begin(), name.end(),
                                                     [](char c) { return !isalnum((unsigned char)c); }),
                                      name.end());
                           return name;
                         });

// The advice after a warning, followed as written: "-install" from the better folder
// answers "already installed" until "-remove" has run; then it installs from there,
// as PowerShell starts it by its full path.
TEST_F(InstallOption, TheAdviceAfterAWarningWorksAsWritten) {
  const std::string open = g_paths.nvx_dir + "\\modes\\folder777-exe644";
  const std::string locked = g_paths.nvx_dir + "\\modes\\folder755-exe644";
  ASSERT_TRUE(Types("nvxcheck -install", open,
                    InstalledUnderWine(open + "\\nvxcheck.exe",
                                       {{open, can_change("Everyone", "folder", open)}})));
  EXPECT_TRUE(Types("nvxcheck -install", locked, kExists));
  EXPECT_TRUE(Types("nvxcheck -remove", open, kDeleted));
  ASSERT_TRUE(WaitFor(kStateBoundMs, [] { return !IsInstalled(kServiceName); }));
  EXPECT_TRUE(Runs(locked + "\\nvxcheck.exe -install", locked,
                   InstalledUnderWine(locked + "\\nvxcheck.exe")));
  EXPECT_TRUE(HasInstalledEntry("\"" + locked + "\\nvxcheck.exe\""));
}

}  // namespace
}  // namespace e2e
