/*
 * Runs real services through the service manager for the contract cases and polls them until a
 * state or a removal shows. SetUp opens the manager handle that install, open and run work
 * through; they record names and handles as they go, and TearDown releases what was recorded.
 * Separately, a WineDiffers object holds back the failures raised during its lifetime and, when it
 * ends, compares them with the differences recorded for that Wine version.
 */
#include "tests/contract/contract_fixture.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

// Queries before it looks at the clock, so the condition is tested at least once. A failed query
// is simply retried, and if none succeeds the caller's status holds nothing to rely on.
bool status_until(SC_HANDLE service, SERVICE_STATUS* status,
                  const std::function<bool(const SERVICE_STATUS&)>& holds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  for (;;) {
    if (QueryServiceStatus(service, status) && holds(*status)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Looks for exactly this state every 10 ms, so one the service passes through between two queries
// can be missed.
bool reaches(SC_HANDLE service, DWORD state) {
  SERVICE_STATUS status;
  return status_until(service, &status,
                      [state](const SERVICE_STATUS& s) { return s.dwCurrentState == state; });
}

// Any failure to open counts as gone; its error code is left for the caller to read.
bool gone(SC_HANDLE scm, const std::string& full) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  for (;;) {
    SetLastError(kSentinel);
    SC_HANDLE service = OpenServiceA(scm, full.c_str(), SERVICE_QUERY_STATUS);
    if (service == NULL) return true;
    // Closed on each round, since a service marked for deletion stays while a handle to it is
    // open.
    CloseServiceHandle(service);
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

WineDiffers::WineDiffers(std::vector<int> versions, const char* how,
                         std::vector<std::vector<std::string>> failures)
    : how_(how), failures_(std::move(failures)) {
  version_ = contract_wine_version();
  // With reporter_ left null, failures are reported as usual and the destructor does nothing.
  if (version_ == 0 || std::find(versions.begin(), versions.end(), version_) == versions.end()) {
    return;
  }
  reporter_ = std::make_unique<::testing::ScopedFakeTestPartResultReporter>(
      ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results_);
}

// Follows the way GoogleTest prints an operand. The closing newline ends the value, so a search
// for 28 does not match 280.
std::string which_is(const char* expression, const std::string& value) {
  return std::string("  ") + expression + "\n    Which is: " + value + "\n";
}

std::string which_is(const char* expression, unsigned long long value) {
  return which_is(expression, std::to_string(value));
}

namespace {

// The fragments may occur in any order, but all must be there.
bool shows(const ::testing::TestPartResult& result, const std::vector<std::string>& failure) {
  if (!result.failed()) return false;
  const std::string text = result.message();
  for (const std::string& fragment : failure) {
    if (text.find(fragment) == std::string::npos) return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& failure) {
  std::string text;
  for (const std::string& fragment : failure) text += "\n[" + fragment + "]";
  return text;
}

}  // namespace

WineDiffers::~WineDiffers() {
  if (reporter_ == nullptr) return;
  // Interception must end first, or the failures added below would land in results_ again.
  reporter_.reset();
  size_t next = 0;
  for (int i = 0; i < results_.size(); ++i) {
    const ::testing::TestPartResult& result = results_.GetTestPartResult(i);
    // Entries match in order: with A, B recorded and B, A raised, B is reported, A matches, and B
    // is then reported as not seen.
    if (next < failures_.size() && shows(result, failures_[next])) {
      ++next;
      continue;
    }
    const char* file = result.file_name() != nullptr ? result.file_name() : "(unknown file)";
    ADD_FAILURE_AT(file, result.line_number())
        << "Under Wine " << version_ << ", beside its recorded difference (" << how_ << "):\n" << result.message();
  }
  for (; next < failures_.size(); ++next) {
    ADD_FAILURE() << "Wine " << version_ << " now does as Windows does here (" << how_
                  << "): no check failed, in its turn, showing" << joined(failures_[next])
                  << "\nRemove that entry, or version " << version_
                  << ", from the case's WineDiffers.";
  }
}

void Contract::SetUp() {
  contract_begin_case();
  scm_ = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm_, (SC_HANDLE)NULL);
}

void Contract::TearDown() {
  // Handles go before the services, whose removal would otherwise stay pending.
  for (SC_HANDLE handle : handles_) CloseServiceHandle(handle);
  for (const std::string& full : names_) contract_remove_service(full.c_str());
  CloseServiceHandle(scm_);
  contract_end_case();
}

std::string Contract::name(const char* suffix) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string full = std::string("Nvx Contract ") + test->name() + suffix;
  for (char& c : full) {
    // A service name cannot hold a slash, which parameterized test names do: "Starts/0" becomes
    // "Starts 0".
    if (c == '/') c = ' ';
  }
  return full;
}

SC_HANDLE Contract::install(const char* mode, DWORD access, const char* suffix) {
  std::string full = name(suffix);
  EXPECT_TRUE(contract_install_service(scm_, full.c_str(), mode)) << full;
  // Recorded even when the install failed, so TearDown still tries to remove it.
  names_.push_back(full);
  return open(full, access);
}

SC_HANDLE Contract::open(const std::string& full, DWORD access) {
  SC_HANDLE handle = OpenServiceA(scm_, full.c_str(), access);
  EXPECT_NE(handle, (SC_HANDLE)NULL) << full << ": " << GetLastError();
  if (handle != NULL) handles_.push_back(handle);
  return handle;
}

SC_HANDLE Contract::run(const char* mode, DWORD state) {
  SC_HANDLE service = install(mode);
  EXPECT_TRUE(StartServiceA(service, 0, NULL)) << GetLastError();
  EXPECT_TRUE(reaches(service, state));
  return service;
}
