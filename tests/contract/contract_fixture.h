// What every case of the platform contract suite shares: a fresh machine, a service
// manager handle, services of the suite's own program under names of the case's own,
// and bounded waits on a service's status. The cases, one per behaviour nvxcheck
// relies on, are the *_contract_test.cc files beside this one; each is a sentinel,
// the call, then its result and last error checked together. Built twice: natively
// against the stand-in, and for Windows against the system's own calls, run under
// Wine's service manager. The stand-in follows Microsoft's documentation; where Wine
// does not, the case says how and marks the checks that fail there (WineDiffers).
#ifndef NVXCHECK_TESTS_CONTRACT_CONTRACT_FIXTURE_H_
#define NVXCHECK_TESTS_CONTRACT_CONTRACT_FIXTURE_H_

#include <gtest/gtest.h>

#include <gtest/gtest-spi.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/contract/contract_seam.h"
#include "tests/contract/contract_service.h"
#include "platform/win32_api.h"

// Set as the last error before each call under test, so that a call that leaves the
// last error alone cannot pass for one that set it.
const DWORD kSentinel = 0xDEADBEEF;
// The real-time bound of every wait on a service's status.
const DWORD kBoundMs = 30000;

// Polls the service's status until `holds` or the bound runs out; true if it held.
bool status_until(SC_HANDLE service, SERVICE_STATUS* status,
                  const std::function<bool(const SERVICE_STATUS&)>& holds);
// Waits, bounded, until the service's state is `state`.
bool reaches(SC_HANDLE service, DWORD state);
// Waits, bounded, until the named service can no longer be opened: a deleted entry
// goes only once its process has let go of it too. True with the last error of the
// failed open.
bool gone(SC_HANDLE scm, const std::string& full);

// A case's known difference of Wine's, marked as Wine's own tests mark one: declared
// first in the case's body, with the major versions of Wine it holds for, it lets the
// case run under those versions too, where the checks that fail must show `failures`
// in order, each failure every fragment of its entry (which_is and GoogleTest's own
// wording give them). A failure that shows no entry in its turn is reported as it is;
// an entry that no failure showed is reported as that version now doing as Windows
// does, so that the version, or the mark, can go. Under a version it does not name,
// and off Wine, it does nothing: the case must pass as it does on Windows.
class WineDiffers {
 public:
  WineDiffers(std::vector<int> versions, const char* how,
              std::vector<std::vector<std::string>> failures);
  ~WineDiffers();
  WineDiffers(const WineDiffers&) = delete;
  WineDiffers& operator=(const WineDiffers&) = delete;

 private:
  int version_ = 0;
  std::string how_;
  std::vector<std::vector<std::string>> failures_;
  ::testing::TestPartResultArray results_;
  std::unique_ptr<::testing::ScopedFakeTestPartResultReporter> reporter_;
};

// How a failed EXPECT_EQ shows its first operand `expression` holding `value`.
std::string which_is(const char* expression, const std::string& value);
std::string which_is(const char* expression, unsigned long long value);

class Contract : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A name of this case's own, since Wine may keep a service it could not stop.
  std::string name(const char* suffix = "");
  // Installs the suite's service program in `mode` and opens it with `access`.
  SC_HANDLE install(const char* mode, DWORD access = SERVICE_ALL_ACCESS,
                    const char* suffix = "");
  // Opens the named service with `access`; closed at the end of the case.
  SC_HANDLE open(const std::string& full, DWORD access);
  // Installs and starts the program in `mode`, and waits for `state`.
  SC_HANDLE run(const char* mode, DWORD state = SERVICE_RUNNING);

  SC_HANDLE scm_ = NULL;
  std::vector<SC_HANDLE> handles_;
  std::vector<std::string> names_;
};

#endif  // NVXCHECK_TESTS_CONTRACT_CONTRACT_FIXTURE_H_
