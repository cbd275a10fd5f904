// The switch that makes calls fail, and the count of calls made.
#include "tests/standin/standin_test_service.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace standin_test;

DWORD do_nothing(LPVOID) { return 0; }
VOID ignore_notification(PVOID) {}

// Each call gets arguments prepared here, is armed to fail once, and must report that failure in
// its own way. The counts at the end then show that no failed call changed the simulated machine.
TEST_F(Standin, EveryFallibleCallFailsWhenArmed) {
  const DWORD kInjected = 4242;  // an error no call makes up by itself
  standin_add_service("Norvaxis", SERVICE_STOPPED);
  standin_add_file("C:\\nvx\\present.txt");
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(scm, "Norvaxis", SERVICE_ALL_ACCESS);
  // Manual reset and signalled from the start, so a wait of 0 ms would succeed at once if the
  // failure were not injected, and a wait does not use the signal up.
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE source = RegisterEventSourceA(nullptr, "Norvaxis Check");
  LPSTR text = nullptr;
  const DWORD kAllocate = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
  // hence the cast. The text must stay allocated until the LocalFree case and the final release.
  ASSERT_NE(FormatMessageA(kAllocate, nullptr, 2, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr),
            0u);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The DACL points into the descriptor, so only the descriptor is ever freed, and dacl is usable
  // for GetAce until then.
  ASSERT_EQ(GetNamedSecurityInfoA("C:\\nvx", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  HANDLE file = CreateFileA("C:\\nvx\\present.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  BYTE everyone[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};  // S-1-1-0
  ASSERT_TRUE(scm && service && event && source && dacl);

  LPCSTR strings[] = {"x"};
  SERVICE_STATUS status{};
  char buffer[MAX_PATH];
  DWORD needed = 0, returned = 0;
  USEROBJECTFLAGS flags{};
  // A writable array, because the service table takes a non-const LPSTR. The table itself ends at
  // the entry of null pointers.
  char name[] = "Norvaxis Check";
  SERVICE_TABLE_ENTRYA table[] = {{name, service_main}, {nullptr, nullptr}};

  // The function makes the call and returns true only if the result is that call's failure value
  // and, where it is checked, the output was left untouched.
  struct Case {
    const char* call;
    std::function<bool()> returned_failure;
  };
  // The cases share the handles opened above, and some try to close or free one that later cases
  // still need, as CloseServiceHandle does with service. That works only while a failed call
  // really does nothing.
  const Case cases[] = {
      {"StartServiceCtrlDispatcherA", [&] { return !StartServiceCtrlDispatcherA(table); }},
      {"RegisterServiceCtrlHandlerA", [&] { return !RegisterServiceCtrlHandlerA(name, handler); }},
      {"SetServiceStatus", [&] { return !SetServiceStatus(nullptr, &status); }},
      {"OpenSCManagerA", [&] { return !OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT); }},
      {"OpenServiceA", [&] { return !OpenServiceA(scm, "Norvaxis", SERVICE_START); }},
      {"QueryServiceStatus", [&] { return !QueryServiceStatus(service, &status); }},
      {"StartServiceA", [&] { return !StartServiceA(service, 0, nullptr); }},
      {"CloseServiceHandle", [&] { return !CloseServiceHandle(service); }},
      {"CreateServiceA",
       [&] {
         return !CreateServiceA(scm, "Other", nullptr, SERVICE_ALL_ACCESS,
                                SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                SERVICE_ERROR_NORMAL, "x.exe", nullptr, nullptr, nullptr, nullptr,
                                nullptr);
       }},
      {"DeleteService", [&] { return !DeleteService(service); }},
      {"ChangeServiceConfig2A",
       [&] {
         // The setting is read back after the call, so a failure that still stored the flag would
         // be noticed.
         SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
         return !ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag) &&
                !standin_service_config2("Norvaxis").failure_actions_on_non_crash_failures;
       }},
      {"QueryServiceConfigA",
       [&] {
         // An array rather than one structure, because the call places the strings behind the
         // structure in the same buffer.
         QUERY_SERVICE_CONFIGA config[64];
         return !QueryServiceConfigA(service, config, sizeof config, &needed);
       }},
      {"QueryServiceConfig2A",
       [&] {
         // Starts as TRUE so that an output written in spite of the failure, with FALSE for a
         // service that is not delayed, would show.
         SERVICE_DELAYED_AUTO_START_INFO info{TRUE};
         return !QueryServiceConfig2A(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                                      reinterpret_cast<BYTE*>(&info), sizeof info, &needed) &&
                info.fDelayedAutostart == TRUE;
       }},
      {"EnumServicesStatusA",
       [&] {
         // A null buffer of size 0 can fail on its own with ERROR_MORE_DATA, so it is the check
         // for 4242 in the loop below that proves the injected failure answered.
         return !EnumServicesStatusA(scm, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed,
                                     &returned, nullptr) &&
                returned == 0;
       }},
      {"RegisterEventSourceA", [&] { return !RegisterEventSourceA(nullptr, "Other"); }},
      {"ReportEventA",
       [&] {
         return !ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
       }},
      {"DeregisterEventSource", [&] { return !DeregisterEventSource(source); }},
      {"CreateEventA", [&] { return !CreateEventA(nullptr, FALSE, FALSE, nullptr); }},
      {"SetEvent", [&] { return !SetEvent(event); }},
      {"ResetEvent", [&] { return !ResetEvent(event); }},
      {"WaitForSingleObject", [&] { return WaitForSingleObject(event, 0) == WAIT_FAILED; }},
      {"WaitForSingleObjectEx",
       [&] { return WaitForSingleObjectEx(event, 0, TRUE) == WAIT_FAILED; }},
      {"NotifyServiceStatusChangeW",
       [&] {
         // The structure is filled in as a valid request. This call returns its error instead of a
         // BOOL, and the count of pending notifications shows that nothing was registered.
         SERVICE_NOTIFYW notify{};
         notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
         notify.pfnNotifyCallback = ignore_notification;
         return NotifyServiceStatusChangeW(service, SERVICE_NOTIFY_STOPPED, &notify) ==
                    kInjected &&
                standin_pending_notifications() == 0;
       }},
      {"ProcessIdToSessionId",
       [&] {
         // 77 is a marker: it must still be there afterwards, which shows the output was not
         // written.
         DWORD session = 77;
         return !ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 77;
       }},
      {"CloseHandle", [&] { return !CloseHandle(event); }},
      {"OpenMutexA",
       [&] {
         // The mutex is made to exist first, so that opening it would succeed without the injected
         // failure and a null result has only one cause.
         standin_set_named_mutex("Global\\held", true);
         return OpenMutexA(SYNCHRONIZE, FALSE, "Global\\held") == nullptr;
       }},
      {"CreateThread", [&] { return !CreateThread(nullptr, 0, do_nothing, nullptr, 0, nullptr); }},
      {"FormatMessageA",
       [&] {
         LPSTR other = nullptr;
         return FormatMessageA(kAllocate, nullptr, 5, 0, reinterpret_cast<LPSTR>(&other), 0,
                               nullptr) == 0 &&
                other == nullptr;
       }},
      {"LocalFree", [&] { return LocalFree(text) == text; }},
      {"GetCurrentDirectoryA", [&] { return GetCurrentDirectoryA(sizeof buffer, buffer) == 0; }},
      {"GetDriveTypeA", [&] { return GetDriveTypeA("C:\\") == DRIVE_UNKNOWN; }},
      {"CreateFileA",
       [&] {
         return CreateFileA("C:\\nvx\\present.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr) == INVALID_HANDLE_VALUE;
       }},
      {"GetNamedSecurityInfoA",
       [&] {
         // The error is the return value here too, and a descriptor that stays null shows that
         // nothing was allocated that the caller would have to free.
         PACL other = nullptr;
         PSECURITY_DESCRIPTOR unused = nullptr;
         return GetNamedSecurityInfoA("C:\\nvx", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, &other, nullptr, &unused) == kInjected &&
                unused == nullptr;
       }},
      {"GetAce",
       [&] {
         LPVOID ace = nullptr;
         return !GetAce(dacl, 0, &ace) && ace == nullptr;
       }},
      {"GetSecurityInfo",
       [&] {
         PACL other = nullptr;
         PSECURITY_DESCRIPTOR unused = nullptr;
         return GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &other, nullptr, &unused) == kInjected &&
                unused == nullptr;
       }},
      {"GetFileAttributesA",
       [&] { return GetFileAttributesA("C:\\nvx\\present.txt") == INVALID_FILE_ATTRIBUTES; }},
      {"GetFinalPathNameByHandleA",
       [&] {
         char path[MAX_PATH] = "";
         return GetFinalPathNameByHandleA(file, path, sizeof path, 0) == 0 && path[0] == '\0';
       }},
      {"QueryDosDeviceA",
       [&] {
         char target[64] = "";
         return QueryDosDeviceA("C:", target, sizeof target) == 0 && target[0] == '\0';
       }},
      {"OpenProcessToken",
       [&] {
         // This token hides the outer one on purpose of scope: the outer handle stays intact for
         // the GetTokenInformation case that follows.
         HANDLE token = nullptr;
         return !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) && token == nullptr;
       }},
      {"GetTokenInformation",
       [&] {
         TOKEN_USER user{};
         return !GetTokenInformation(token, TokenUser, &user, sizeof user, &needed) &&
                user.User.Sid == nullptr;
       }},
      {"LookupAccountSidA",
       [&] {
         char account[64] = "", domain[64] = "";
         DWORD account_size = sizeof account, domain_size = sizeof domain;
         SID_NAME_USE use;
         return !LookupAccountSidA(nullptr, everyone, account, &account_size, domain,
                                   &domain_size, &use) &&
                account[0] == '\0';
       }},
      {"MessageBoxA", [&] { return MessageBoxA(nullptr, "t", "c", MB_OK) == 0; }},
      {"GetProcessWindowStation", [&] { return GetProcessWindowStation() == nullptr; }},
      {"GetUserObjectInformationA",
       [&] {
         // Only the outer call is armed in this case, so the inner GetProcessWindowStation goes
         // through normally and supplies the station.
         return !GetUserObjectInformationA(GetProcessWindowStation(), UOI_FLAGS, &flags,
                                           sizeof flags, &needed);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // The setup has already made some of these calls, so the count is compared with its value just
    // before the case, not with zero.
    int before = standin_calls(c.call);
    // Skip 0 and times 1 fail the very next call and then disarm. A case must therefore make its
    // armed call exactly once: a second would succeed and raise the count by two.
    standin_fail(c.call, kInjected, 0, 1);
    // Cleared first, so that 4242 can come only from this call. Checks that a case makes after its
    // call, such as reading the service's configuration, must not disturb the last error either.
    SetLastError(0);
    EXPECT_TRUE(c.returned_failure());
    EXPECT_EQ(GetLastError(), kInjected);
    EXPECT_EQ(standin_calls(c.call), before + 1);
  }
  // The registry calls return the armed error and leave the last error alone.
  HKEY key = nullptr;
  // Created only now, while nothing is armed, because the cases below need an open key to set a
  // value on, a key to delete and a handle to close.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvaxis", 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // Kept apart from Case because these calls hand back the error code itself, so the code is
  // compared rather than a yes or no.
  struct CodeCase {
    const char* call;
    std::function<LONG()> code;
  };
  const CodeCase code_cases[] = {
      {"RegCreateKeyExA",
       [&] {
         HKEY other = nullptr;
         return RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, &other, nullptr);
       }},
      {"RegSetValueExA",
       [&] { return RegSetValueExA(key, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1); }},
      {"RegDeleteKeyA", [&] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvaxis"); }},
      {"RegCloseKey", [&] { return RegCloseKey(key); }},
  };
  for (const CodeCase& c : code_cases) {
    SCOPED_TRACE(c.call);
    int before = standin_calls(c.call);
    standin_fail(c.call, kInjected, 0, 1);
    SetLastError(0);
    EXPECT_EQ(c.code(), static_cast<LONG>(kInjected));
    // Still the 0 set just before the call, where the first loop expects the injected error
    // instead.
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(standin_calls(c.call), before + 1);
  }
  // A call standin_fail accepts but nothing here tries could be armed and still succeed.
  std::vector<std::string> tried, failable = standin_failable_calls();
  for (const Case& c : cases) tried.emplace_back(c.call);
  for (const CodeCase& c : code_cases) tried.emplace_back(c.call);
  // The two lists are in different orders, so both are sorted before they are compared. The
  // comparison works both ways: a failable call without a case, a case for a call that cannot
  // fail, and a call listed twice each break it.
  std::sort(tried.begin(), tried.end());
  std::sort(failable.begin(), failable.end());
  EXPECT_EQ(tried, failable);
  // None of the failed calls acted: everything is still open and nothing was shown.
  EXPECT_EQ(standin_open_sc_handles(), 2);
  // The three are the event, the token and the file. The failed CreateEventA, OpenMutexA,
  // CreateThread, CreateFileA and OpenProcessToken added none, and the failed CloseHandle took
  // none away.
  EXPECT_EQ(standin_open_kernel_handles(), 3);
  EXPECT_EQ(standin_open_event_sources(), 1);
  EXPECT_TRUE(standin_message_boxes().empty());
  EXPECT_EQ(standin_live_created_threads(), 0);
  EXPECT_EQ(standin_service_state("Norvaxis"), static_cast<DWORD>(SERVICE_STOPPED));
  // The one descriptor is from the setup; the two failed security queries allocated no more. This
  // must be checked before the descriptor is freed below.
  EXPECT_EQ(standin_unreleased_security_descriptors(), 1u);
  EXPECT_TRUE(standin_registry_key_exists("SOFTWARE\\Norvaxis"));
  EXPECT_FALSE(standin_registry_key_exists("SOFTWARE\\Other"));
  // Shows that the failed RegSetValueExA stored nothing, while the key's existence, checked above,
  // shows the same for RegDeleteKeyA.
  EXPECT_TRUE(standin_registry_values("SOFTWARE\\Norvaxis").empty());
  EXPECT_EQ(standin_open_registry_keys(), 1);
  // LocalFree returns null on success and its argument on failure, so this also shows that the
  // injected failure had left the text allocated.
  EXPECT_EQ(LocalFree(text), nullptr);
  EXPECT_EQ(LocalFree(descriptor), nullptr);
}

// Where a DLL or an export bound at first use is absent, the call fails as the
// Windows build's binder fails it, acting on nothing, until the switch is turned off.
TEST_F(Standin, AMissingFirstUseCallFailsWithProcNotFound) {
  standin_add_service("Norvaxis", SERVICE_STOPPED);
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(scm, "Norvaxis", SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  SERVICE_NOTIFYW notify{};
  notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
  notify.pfnNotifyCallback = ignore_notification;
  USEROBJECTFLAGS flags{};
  // session is shared by both tries of its case and must stay 77 through them; it is first written
  // after the loop, when the call works again.
  DWORD needed = 0, session = 77;
  standin_add_file("C:\\nvx\\present.txt");
  HANDLE file = CreateFileA("C:\\nvx\\present.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  struct Case {
    const char* call;
    std::function<bool()> returned_failure;
  };
  // Keep these in the order of the platform call list. Unlike the test above, this one compares
  // the names without sorting them.
  const Case cases[] = {
      {"NotifyServiceStatusChangeW",
       [&] {
         return NotifyServiceStatusChangeW(service, SERVICE_NOTIFY_STOPPED, &notify) ==
                    static_cast<DWORD>(ERROR_PROC_NOT_FOUND) &&
                standin_pending_notifications() == 0;
       }},
      {"ProcessIdToSessionId",
       [&] { return !ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 77; }},
      {"GetFinalPathNameByHandleA",
       [&] {
         char path[MAX_PATH] = "";
         return GetFinalPathNameByHandleA(file, path, sizeof path, 0) == 0 && path[0] == '\0';
       }},
      {"MessageBoxA",
       [&] {
         return MessageBoxA(nullptr, "t", "c", MB_OK) == 0 && standin_message_boxes().empty();
       }},
      {"GetProcessWindowStation", [&] { return GetProcessWindowStation() == nullptr; }},
      {"GetUserObjectInformationA",
       [&] {
         return !GetUserObjectInformationA(GetProcessWindowStation(), UOI_FLAGS, &flags,
                                           sizeof flags, &needed);
       }},
  };
  std::vector<std::string> tried;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    tried.emplace_back(c.call);
    standin_set_call_missing(c.call);
    // Two tries, because a missing call stays missing until it is switched off, whereas a failure
    // armed for one time is used up by the first call.
    for (int i = 0; i < 2; ++i) {
      SetLastError(0);
      EXPECT_TRUE(c.returned_failure());
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    // Switched back on before the next case, since cases can depend on each other's calls:
    // GetUserObjectInformationA needs GetProcessWindowStation, which was missing one case earlier.
    standin_set_call_missing(c.call, false);
  }
  // A call newly marked as bound at first use in the call list fails this check until it gets a
  // case here.
  EXPECT_EQ(tried, standin_first_use_calls());
  // Back again, each works.
  EXPECT_EQ(NotifyServiceStatusChangeW(service, SERVICE_NOTIFY_STOPPED, &notify),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OK), IDOK);
  // A reset brings every call back.
  standin_set_call_missing("MessageBoxA");
  standin_reset();
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OK), IDOK);
}

// Covers how skip and times are counted down, how failures of different calls coexist, and what a
// reset clears.
TEST_F(Standin, ArmedFailuresHonourSkipTimesAndStackUp) {
  // Skip 2, times 2: calls 1 and 2 use up the skip and succeed, calls 3 and 4 fail, and the second
  // failure removes the entry, so calls 5 and 6 succeed again.
  standin_fail("GetDriveTypeA", ERROR_ACCESS_DENIED, 2, 2);
  std::vector<UINT> got;
  for (int i = 0; i < 6; ++i) got.push_back(GetDriveTypeA("C:\\"));
  EXPECT_EQ(got, (std::vector<UINT>{DRIVE_FIXED, DRIVE_FIXED, DRIVE_UNKNOWN, DRIVE_UNKNOWN,
                                    DRIVE_FIXED, DRIVE_FIXED}));
  // Skipped, failed and ordinary calls all count, so the total is 6, not the 4 that succeeded.
  EXPECT_EQ(standin_calls("GetDriveTypeA"), 6);

  // Two calls armed for ever at once, each with its own error.
  standin_fail("GetDriveTypeA", ERROR_NOT_ENOUGH_MEMORY);
  standin_fail("GetCurrentDirectoryA", ERROR_ACCESS_DENIED);
  char dir[MAX_PATH];
  // The calls alternate so that each error has to replace the other's. The last error is shared by
  // both, so it is read straight after each call.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(GetDriveTypeA("C:\\"), static_cast<UINT>(DRIVE_UNKNOWN));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(GetCurrentDirectoryA(sizeof dir, dir), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  standin_reset();
  EXPECT_EQ(GetDriveTypeA("C:\\"), static_cast<UINT>(DRIVE_FIXED));
  // The reset clears the counts along with the armed failures: of the ten calls made by now, only
  // the one after the reset is counted.
  EXPECT_EQ(standin_calls("GetDriveTypeA"), 1);
}

}  // namespace
