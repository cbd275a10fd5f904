/*
 * Gives each case a service manager connection, services named after the case, and polls bounded
 * by kBoundMs. SetUp opens scm_ before anything is installed. install records the name in names_
 * and goes through open, which records the handle in handles_. TearDown closes those handles,
 * removes the named services and closes scm_ after that. The polls retry every 10 ms, so they
 * return soon after the awaited change.
 */
#include "platform/contract/contract_fixture.h"

#include <chrono>
#include <thread>

bool status_until(SC_HANDLE service, SERVICE_STATUS* status,
                  const std::function<bool(const SERVICE_STATUS&)>& holds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  for (;;) {
    if (QueryServiceStatus(service, status) && holds(*status)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool reaches(SC_HANDLE service, DWORD state) {
  SERVICE_STATUS status;
  return status_until(service, &status,
                      [state](const SERVICE_STATUS& s) { return s.dwCurrentState == state; });
}

bool gone(SC_HANDLE scm, const std::string& full) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  for (;;) {
    SetLastError(kSentinel);
    SC_HANDLE service = OpenServiceA(scm, full.c_str(), SERVICE_QUERY_STATUS);
    // A failed open of any kind counts as gone; its last error, set after the sentinel, is left
    // for the caller to read.
    if (service == NULL) return true;
    // Closed before the sleep, since an entry marked for deletion stays as long as a handle to it
    // is open, this poll's own included.
    CloseServiceHandle(service);
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Contract::SetUp() {
  contract_begin_case();
  scm_ = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm_, (SC_HANDLE)NULL);
}

void Contract::TearDown() {
  for (SC_HANDLE handle : handles_) CloseServiceHandle(handle);
  for (const std::string& full : names_) contract_remove_service(full.c_str());
  CloseServiceHandle(scm_);
  contract_end_case();
}

std::string Contract::name(const char* suffix) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string full = std::string("Nvx Contract ") + test->name() + suffix;
  for (char& c : full) {
    // Parameterised tests have a slash in their names, which a service name may not contain.
    if (c == '/') c = ' ';
  }
  return full;
}

SC_HANDLE Contract::install(const char* mode, DWORD access, const char* suffix) {
  std::string full = name(suffix);
  EXPECT_TRUE(contract_install_service(scm_, full.c_str(), mode)) << full;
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
