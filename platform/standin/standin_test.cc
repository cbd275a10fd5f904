// Tests of the stand-in itself: the product's tests lean on it to model the platform,
// so a fault here would let product faults through.
#include "platform/standin/standin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace {

class Standin : public ::testing::Test {
 protected:
  void SetUp() override { standin_reset(); }
  void TearDown() override { standin_reset(); }
};

// --- A minimal service process, as the product is shaped ------------------------

std::atomic<SERVICE_STATUS_HANDLE> g_status_handle{nullptr};
// Set by the handler and waited on by the service main. The process functions create it before
// they enter the dispatcher, so it exists by the time either callback runs.
std::atomic<HANDLE> g_stop_event{nullptr};
// When false, service_main returns before it registers a handler or reports a state.
std::atomic<bool> g_register_handler{true};
std::vector<std::string> g_service_args;  // written by the service main, read after join

// Fields other than type and state stay zero, so no accepted controls are announced; the tests
// still expect a stop to be delivered. The result of SetServiceStatus is dropped, so a failed
// report does not change what the caller does next.
void report(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  SetServiceStatus(g_status_handle, &status);
}

VOID handler(DWORD control) {
  if (control != SERVICE_CONTROL_STOP) return;
  // Pending has to be reported before the event is set. The other way round, service_main could
  // wake and report stopped first, and the order of reports that the test checks would depend on
  // timing.
  report(SERVICE_STOP_PENDING);
  SetEvent(g_stop_event);
}

VOID service_main(DWORD argc, LPSTR* argv) {
  g_service_args.assign(argv, argv + argc);
  // The marker makes the later comparison of the arguments fail in the test's own thread, so this
  // callback needs no assertion of its own.
  if (argv[argc] != nullptr) g_service_args.push_back("<argv not null-terminated>");
  if (!g_register_handler) return;
  // The handle must be stored before the running report, both because report uses it and because
  // the tests send controls only once they have seen running. By then the handler can report
  // through it as well.
  g_status_handle = RegisterServiceCtrlHandlerA(argv[0], handler);
  report(SERVICE_RUNNING);
  WaitForSingleObject(g_stop_event, INFINITE);
  report(SERVICE_STOPPED);
}

int service_process(int, char**) {
  // Manual reset and initially unset: once the handler sets it, it stays set, so the service main
  // gets through even if the stop arrives before it starts to wait.
  g_stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char name[] = "Norvaxis Check";
  // The entry of nulls ends the table. The name and the table live on this frame, which lasts as
  // long as the dispatcher call below blocks.
  SERVICE_TABLE_ENTRYA table[] = {{name, service_main}, {nullptr, nullptr}};
  // The exit status carries the dispatcher's result to the test: 0 for TRUE, otherwise the last
  // error.
  return StartServiceCtrlDispatcherA(table) ? 0 : static_cast<int>(GetLastError());
}

// Clears what an earlier test left in the file-level variables before the new process thread can
// touch them. The started-by-SCM flag must be set before the main function runs, since without it
// the dispatcher call fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
void start_service_process(bool register_handler) {
  g_status_handle = nullptr;
  g_service_args.clear();
  g_register_handler = register_handler;
  standin_set_started_by_scm(true);
  standin_start_main(service_process, {"nvxcheck.exe"});
}

TEST_F(Standin, DispatcherRunsServiceMainAndDeliversControlsOnItsOwnThread) {
  start_service_process(true);
  // Running is reported after registration, so from here on the handler's name and count are
  // settled and a control has somewhere to go.
  ASSERT_TRUE(standin_wait_reported_state(SERVICE_RUNNING));
  EXPECT_EQ(standin_dispatched_name(), "Norvaxis Check");
  EXPECT_EQ(standin_handler_name(), "Norvaxis Check");
  EXPECT_EQ(standin_handler_registrations(), 1);

  ASSERT_TRUE(standin_send_control(SERVICE_CONTROL_STOP));
  int status = -1;
  ASSERT_TRUE(standin_wait_main_exit(&status));
  EXPECT_EQ(status, 0);  // the dispatcher returned TRUE
  // The service main gets the service's name as its single argument; the "nvxcheck.exe" given to
  // the main function is not passed on.
  EXPECT_EQ(g_service_args, std::vector<std::string>{"Norvaxis Check"});

  // The middle report comes from the handler, which runs on the dispatcher's thread. The other two
  // come from service_main, which runs on a thread of its own.
  std::vector<StandinStatusReport> reports = standin_status_reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_FALSE(reports[0].from_dispatcher_thread);
  EXPECT_EQ(reports[1].status.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
  EXPECT_TRUE(reports[1].from_dispatcher_thread);
  EXPECT_EQ(reports[2].status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_FALSE(reports[2].from_dispatcher_thread);

  // Once the dispatcher has returned there is nobody to deliver to or report to.
  EXPECT_FALSE(standin_send_control(SERVICE_CONTROL_STOP));
  SERVICE_STATUS late{};
  EXPECT_FALSE(SetServiceStatus(g_status_handle, &late));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Here no stopped report is ever made: the return of the service main alone has to end the
// dispatcher, with success.
TEST_F(Standin, DispatcherReturnsWhenServiceMainEndsWithoutAHandler) {
  start_service_process(false);
  int status = -1;
  ASSERT_TRUE(standin_wait_main_exit(&status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(standin_handler_registrations(), 0);
  EXPECT_FALSE(standin_send_control(SERVICE_CONTROL_STOP));
}

// A handler that reports stopped itself, as a service whose stop signal failed does;
// its service main stays blocked on an event nobody sets.
VOID stop_in_handler(DWORD control) {
  if (control == SERVICE_CONTROL_STOP) report(SERVICE_STOPPED);
}

VOID blocked_service_main(DWORD, LPSTR* argv) {
  g_status_handle = RegisterServiceCtrlHandlerA(argv[0], stop_in_handler);
  report(SERVICE_RUNNING);
  // This wait ends only through the reset, as stop_in_handler reports stopped without setting the
  // event.
  WaitForSingleObject(g_stop_event, INFINITE);
}

int blocked_service_process(int, char**) {
  g_stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char name[] = "Norvaxis Check";
  SERVICE_TABLE_ENTRYA table[] = {{name, blocked_service_main}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(table) ? 0 : static_cast<int>(GetLastError());
}

// The counterpart of the previous dispatcher test: here the stopped report ends the dispatcher
// although the service main has not returned.
TEST_F(Standin, DispatcherReturnsOnceStoppedIsReportedWhileServiceMainStillWaits) {
  standin_set_started_by_scm(true);
  standin_start_main(blocked_service_process, {"nvxcheck.exe"});
  ASSERT_TRUE(standin_wait_reported_state(SERVICE_RUNNING));
  ASSERT_TRUE(standin_send_control(SERVICE_CONTROL_STOP));
  int status = -1;
  ASSERT_TRUE(standin_wait_main_exit(&status));
  EXPECT_EQ(status, 0);
  // The service main is still there, blocked, until the process ends.
  ASSERT_TRUE(standin_wait_quiet());
  // A timeout of 0 polls. The event being unset shows that nothing released the service main, so
  // the dispatcher did not owe its return to it.
  EXPECT_EQ(WaitForSingleObject(g_stop_event, 0), WAIT_TIMEOUT);
  // The service main's thread is alive, but with the dispatcher gone a control is refused all the
  // same.
  EXPECT_FALSE(standin_send_control(SERVICE_CONTROL_INTERROGATE));
}

// A failed stopped report is no stop: the dispatcher goes on serving the service.
TEST_F(Standin, AFailedStoppedReportKeepsTheDispatcherRunning) {
  // Skip one call, then fail one. The running report is call 1 and passes, the first stopped
  // report is call 2 and fails, and the stopped report after the second stop is call 3 and passes.
  standin_fail("SetServiceStatus", ERROR_INVALID_HANDLE, 1, 1);
  standin_set_started_by_scm(true);
  standin_start_main(blocked_service_process, {"nvxcheck.exe"});
  ASSERT_TRUE(standin_wait_reported_state(SERVICE_RUNNING));
  ASSERT_TRUE(standin_send_control(SERVICE_CONTROL_STOP));
  // Waiting for quiet gives the handler time to make its failing report. Without it, the check
  // below could pass merely because the stop had not been handled yet.
  ASSERT_TRUE(standin_wait_quiet());
  int status = -1;
  // A timeout of 0 asks whether the main function has ended without waiting for it.
  EXPECT_FALSE(standin_wait_main_exit(&status, 0));
  ASSERT_TRUE(standin_send_control(SERVICE_CONTROL_STOP));
  EXPECT_TRUE(standin_wait_main_exit(&status));
}

// The reset leaves the process as one not started by the service controller, so each of the three
// calls has to fail with its own error. The last part turns the flag on to show that an empty
// table is then what gets refused.
TEST_F(Standin, OutsideAServiceProcessTheDispatcherCallsFail) {
  char name[] = "Norvaxis Check";
  SERVICE_TABLE_ENTRYA table[] = {{name, service_main}, {nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  EXPECT_EQ(RegisterServiceCtrlHandlerA(name, handler), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  SERVICE_STATUS status{};
  EXPECT_FALSE(SetServiceStatus(nullptr, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(standin_send_control(SERVICE_CONTROL_STOP));

  standin_set_started_by_scm(true);
  SERVICE_TABLE_ENTRYA empty[] = {{nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcherA(empty));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// --- The virtual clock and quiet detection ---------------------------------------

DWORD sleep_a_second(LPVOID done) {
  Sleep(1000);
  // Stored after Sleep returns, so the flag turns true only once the virtual clock has let the
  // thread go.
  static_cast<std::atomic<bool>*>(done)->store(true);
  return 0;
}

TEST_F(Standin, SleepEndsWhenTheVirtualClockReachesItsEnd) {
  std::atomic<bool> done{false};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 65536, sleep_a_second, &done, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(standin_thread_stack_sizes(), std::vector<SIZE_T>{65536});

  // The thread must be inside Sleep before the clock moves. If it entered later, its 1000 ms would
  // count from a later time and the boundary tested below would shift.
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(standin_sleeping_threads(), 1);
  // The handle of a thread that has not ended is not signalled, so a poll times out.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  // One millisecond short of the end: 999 of 1000 must leave the thread asleep, and the single
  // step further down brings the clock exactly to 1000.
  standin_advance(999);
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_FALSE(done);
  EXPECT_EQ(standin_live_created_threads(), 1);

  standin_advance(1);
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_TRUE(done);
  EXPECT_EQ(standin_sleeping_threads(), 0);
  EXPECT_EQ(standin_live_created_threads(), 0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // an ended thread is signalled
  EXPECT_EQ(standin_now(), 1000u);
  Sleep(0);  // returns at once, even on a thread the clock is not advanced for
  EXPECT_TRUE(CloseHandle(thread));
}

// What one looping thread shares with the test. The counter is atomic because the test reads it
// while the thread is alive, and the object has to outlive that thread. The event stays null for
// the thread that runs on the clock.
struct Ticker {
  HANDLE event = nullptr;
  std::atomic<int> woken{0};
};

// Counts one wake-up for each time the event is set. The loop has no exit of its own, so only the
// reset ends the thread.
DWORD tick_on_event(LPVOID p) {
  auto* ticker = static_cast<Ticker*>(p);
  for (;;) {
    WaitForSingleObject(ticker->event, INFINITE);
    ++ticker->woken;
  }
}

DWORD tick_on_clock(LPVOID p) {
  auto* ticker = static_cast<Ticker*>(p);
  for (;;) {
    // Matches the 10 ms that the test advances per round, so one round is worth exactly one
    // wake-up.
    Sleep(10);
    ++ticker->woken;
  }
}

// A wait already satisfied but not yet woken from must not count as quiet; repeated,
// so that a race in the detection shows up as a missed wake-up.
TEST_F(Standin, QuietWaitsForSatisfiedWaitersToWakeAndBlockAgain) {
  Ticker on_event, on_clock;
  // The event must be auto-reset, so that one set releases one wait. A manual-reset event would
  // stay set, and the loop in tick_on_event would spin without blocking again.
  on_event.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(CreateThread(nullptr, 0, tick_on_event, &on_event, 0, nullptr), nullptr);
  ASSERT_NE(CreateThread(nullptr, 0, tick_on_clock, &on_clock, 0, nullptr), nullptr);
  // Both threads have to be blocked before the first round. Otherwise the clock thread could start
  // its first sleep after the clock had moved and lag behind the count.
  ASSERT_TRUE(standin_wait_quiet());
  for (int i = 1; i <= 200; ++i) {
    // Each round gives both threads one reason to wake. After quiet both counts must equal i: a
    // lower count means that quiet was declared before a thread had woken, a higher one that it
    // woke without cause.
    ASSERT_TRUE(SetEvent(on_event.event));
    standin_advance(10);
    ASSERT_TRUE(standin_wait_quiet());
    ASSERT_EQ(on_event.woken, i);
    ASSERT_EQ(on_clock.woken, i);
  }
  standin_reset();  // the threads use the tickers on this frame
}

DWORD wait_for_gate_then_sleep(LPVOID gate) {
  static_cast<std::shared_future<void>*>(gate)->wait();
  Sleep(5);
  return 0;
}

TEST_F(Standin, AThreadRunningOutsideAStandinWaitIsNotQuiet) {
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  ASSERT_NE(CreateThread(nullptr, 0, wait_for_gate_then_sleep, &gate, 0, nullptr), nullptr);
  EXPECT_FALSE(standin_wait_quiet(20));
  open.set_value();
  // With the gate open the thread goes on into Sleep(5). The clock is not advanced, so it stays
  // there and is counted as sleeping.
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(standin_sleeping_threads(), 1);
  standin_reset();  // before the gate on this frame goes
}

// --- Failure injection -----------------------------------------------------------

DWORD do_nothing(LPVOID) { return 0; }

TEST_F(Standin, EveryFallibleCallFailsWhenArmed) {
  const DWORD kInjected = 4242;  // an error no call makes up by itself
  // The services, files and handles set up here are real, so calls such as CloseHandle(event) or
  // DeleteService(service) would succeed if no failure were armed.
  standin_add_service("Norvaxis", SERVICE_STOPPED);
  standin_add_file("C:\\nvx\\present.txt");
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(scm, "Norvaxis", SERVICE_ALL_ACCESS);
  // Created set, so an ordinary wait would succeed at once and WAIT_FAILED can come only from the
  // injected failure.
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE source = RegisterEventSourceA(nullptr, "Norvaxis Check");
  LPSTR text = nullptr;
  const DWORD kAllocate = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is the address of a pointer, cast to
  // LPSTR, and the call stores the new block there. The block is kept for the LocalFree case.
  ASSERT_NE(FormatMessageA(kAllocate, nullptr, 2, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr),
            0u);
  ASSERT_TRUE(scm && service && event && source);

  LPCSTR strings[] = {"x"};
  SERVICE_STATUS status{};
  char buffer[MAX_PATH];
  DWORD needed = 0, returned = 0;
  USEROBJECTFLAGS flags{};
  char name[] = "Norvaxis Check";
  SERVICE_TABLE_ENTRYA table[] = {{name, service_main}, {nullptr, nullptr}};

  // Calls differ in how they signal failure, with FALSE, null, 0, WAIT_FAILED or
  // INVALID_HANDLE_VALUE, so each case brings its own check. The name is what standin_fail and
  // standin_calls use to find the call.
  struct Case {
    const char* call;
    std::function<bool()> returned_failure;
  };
  // Several cases share the same handles, and closing or deleting calls come before other uses:
  // CloseServiceHandle(service) precedes DeleteService(service). That works because an injected
  // failure must leave its target untouched.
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
      {"EnumServicesStatusA",
       [&] {
         // This call would fail without injection too, as it offers no buffer. The injected error
         // number checked in the loop is what tells the two apart.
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
      {"CloseHandle", [&] { return !CloseHandle(event); }},
      {"CreateThread", [&] { return !CreateThread(nullptr, 0, do_nothing, nullptr, 0, nullptr); }},
      {"FormatMessageA",
       [&] {
         LPSTR other = nullptr;
         // The output pointer must stay null, so a caller that ignores the result has no block to
         // release.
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
      {"MessageBoxA", [&] { return MessageBoxA(nullptr, "t", "c", MB_OK) == 0; }},
      {"GetProcessWindowStation", [&] { return GetProcessWindowStation() == nullptr; }},
      {"GetUserObjectInformationA",
       [&] {
         // The inner GetProcessWindowStation works normally: its own failure was armed for one
         // call, which the case before this one used up.
         return !GetUserObjectInformationA(GetProcessWindowStation(), UOI_FLAGS, &flags,
                                           sizeof flags, &needed);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // The setup above has already made some of these calls, so the count is compared with its
    // value before the case and not with zero.
    int before = standin_calls(c.call);
    // Skip none and fail once: exactly the next call is hit, and the same function works again
    // afterwards.
    standin_fail(c.call, kInjected, 0, 1);
    // Cleared so that the error of the previous case, which is the same number, cannot be mistaken
    // for this one's.
    SetLastError(0);
    EXPECT_TRUE(c.returned_failure());
    EXPECT_EQ(GetLastError(), kInjected);
    // A call that fails by injection is still counted.
    EXPECT_EQ(standin_calls(c.call), before + 1);
  }
  // None of the failed calls acted: everything is still open and nothing was shown.
  EXPECT_EQ(standin_open_sc_handles(), 2);
  // Only the event from the setup is left. The injected failures of CreateEventA, CreateThread and
  // CreateFileA must not leave a handle behind.
  EXPECT_EQ(standin_open_kernel_handles(), 1);
  EXPECT_EQ(standin_open_event_sources(), 1);
  EXPECT_TRUE(standin_message_boxes().empty());
  EXPECT_EQ(standin_live_created_threads(), 0);
  EXPECT_EQ(standin_service_state("Norvaxis"), static_cast<DWORD>(SERVICE_STOPPED));
  // Null means released. The injected failure left the block allocated, so it can be released
  // properly now.
  EXPECT_EQ(LocalFree(text), nullptr);
}

TEST_F(Standin, ArmedFailuresHonourSkipTimesAndStackUp) {
  // Skip two, fail two: of the six calls below, the first two succeed, the third and fourth fail,
  // and the last two succeed again.
  standin_fail("GetDriveTypeA", ERROR_ACCESS_DENIED, 2, 2);
  std::vector<UINT> got;
  for (int i = 0; i < 6; ++i) got.push_back(GetDriveTypeA("C:\\"));
  EXPECT_EQ(got, (std::vector<UINT>{DRIVE_FIXED, DRIVE_FIXED, DRIVE_UNKNOWN, DRIVE_UNKNOWN,
                                    DRIVE_FIXED, DRIVE_FIXED}));
  EXPECT_EQ(standin_calls("GetDriveTypeA"), 6);

  // Two calls armed for ever at once, each with its own error.
  standin_fail("GetDriveTypeA", ERROR_NOT_ENOUGH_MEMORY);
  standin_fail("GetCurrentDirectoryA", ERROR_ACCESS_DENIED);
  char dir[MAX_PATH];
  // Alternating the two calls shows that arming the second did not replace the first, and that
  // each failure sets its own error on each round.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(GetDriveTypeA("C:\\"), static_cast<UINT>(DRIVE_UNKNOWN));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(GetCurrentDirectoryA(sizeof dir, dir), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  // The reset disarms both failures and restarts the counts, so the one call after it gives 1, not
  // 6 + 3 + 1 = 10.
  standin_reset();
  EXPECT_EQ(GetDriveTypeA("C:\\"), static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(standin_calls("GetDriveTypeA"), 1);
}

// --- Service database ------------------------------------------------------------

TEST_F(Standin, CreateServiceRecordsTheConfigAndNamesIgnoreCase) {
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr);
  EXPECT_EQ(standin_last_scm_access(), static_cast<DWORD>(SC_MANAGER_ALL_ACCESS));
  // Group, tag and account are passed as null, while dependencies and password are passed as
  // non-null pointers. The recorded config keeps that difference in its _null fields.
  SC_HANDLE created = CreateServiceA(
      scm, "Norvaxis Check", "Norvaxis Check Display", SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
      "\"C:\\Program Files\\nvx\\nvxcheck.exe\"", nullptr, nullptr, "\0", nullptr, "");
  ASSERT_NE(created, nullptr);
  StandinServiceConfig config = standin_service_config("NORVAXIS CHECK");
  // The quotes belong to the recorded path; they are stored as given.
  EXPECT_EQ(config.binary_path, "\"C:\\Program Files\\nvx\\nvxcheck.exe\"");
  EXPECT_EQ(config.display_name, "Norvaxis Check Display");
  EXPECT_EQ(config.service_type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(config.start_type, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_TRUE(config.load_order_group_null);
  EXPECT_TRUE(config.tag_null);
  EXPECT_FALSE(config.dependencies_null);
  EXPECT_TRUE(config.account_null);
  EXPECT_FALSE(config.password_null);
  EXPECT_EQ(standin_service_state("norvaxis check"), static_cast<DWORD>(SERVICE_STOPPED));

  // The name differs from the existing one only in case, so it counts as taken.
  EXPECT_EQ(CreateServiceA(scm, "norvaxis CHECK", nullptr, SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           "x.exe", nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));

  SC_HANDLE opened = OpenServiceA(scm, "NORVAXIS check", SERVICE_QUERY_STATUS);
  EXPECT_NE(opened, nullptr);
  // A second open of the same service gives a handle of its own, which has to be closed
  // separately.
  EXPECT_NE(opened, created);
  EXPECT_EQ(standin_last_service_access(), static_cast<DWORD>(SERVICE_QUERY_STATUS));
  // Apart from case the whole name has to match; the first word of an existing name is not enough.
  EXPECT_EQ(OpenServiceA(scm, "Norvaxis", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  // A service handle is no service manager.
  EXPECT_EQ(OpenServiceA(opened, "Norvaxis Check", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // The manager, the created service and the opened service. The failed calls in between added no
  // handle.
  EXPECT_EQ(standin_open_sc_handles(), 3);
  EXPECT_TRUE(CloseServiceHandle(opened));
  EXPECT_TRUE(CloseServiceHandle(created));
  EXPECT_TRUE(CloseServiceHandle(scm));
  EXPECT_FALSE(CloseServiceHandle(scm));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(standin_open_sc_handles(), 0);
  // One for the service handle passed as a manager, one for the second close of the manager
  // handle.
  EXPECT_EQ(standin_stale_handle_uses(), 2);
}

TEST_F(Standin, StartServiceActsOnStateAndAccessAndCountsEveryRequest) {
  // One starting situation and what a start request makes of it. The error is 0 when the request
  // succeeds, and the last two fields are what the service must show afterwards.
  struct Case {
    const char* what;
    DWORD state;
    DWORD outcome;  // 0: the default
    DWORD access;
    bool started;
    DWORD error;
    DWORD state_after;
    // Expected to be 3 while the service is running or paused, and 0 while it is stopped or its
    // start is pending.
    DWORD controls_after;
  };
  // Query access is needed besides start access, because each case ends by querying through the
  // same handle.
  const DWORD kQueryStart = SERVICE_QUERY_STATUS | SERVICE_START;
  // In "stops itself" the request succeeds although the service ends up stopped, so success does
  // not imply running. In "generic access" the generic rights have to cover both starting and
  // querying.
  const Case cases[] = {
      {"stopped", SERVICE_STOPPED, 0, kQueryStart, true, 0, SERVICE_RUNNING, 3},
      {"stops itself", SERVICE_STOPPED, SERVICE_STOPPED, kQueryStart, true, 0, SERVICE_STOPPED, 0},
      {"generic access", SERVICE_STOPPED, 0, GENERIC_READ | GENERIC_EXECUTE, true, 0,
       SERVICE_RUNNING, 3},
      {"running", SERVICE_RUNNING, 0, kQueryStart, false, ERROR_SERVICE_ALREADY_RUNNING,
       SERVICE_RUNNING, 3},
      {"paused", SERVICE_PAUSED, 0, kQueryStart, false, ERROR_SERVICE_ALREADY_RUNNING,
       SERVICE_PAUSED, 3},
      {"start pending", SERVICE_START_PENDING, 0, kQueryStart, false, ERROR_SERVICE_ALREADY_RUNNING,
       SERVICE_START_PENDING, 0},
      {"no start access", SERVICE_STOPPED, 0, SERVICE_QUERY_STATUS, false, ERROR_ACCESS_DENIED,
       SERVICE_STOPPED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a reset per case, the service, its start outcome and its request count would carry
    // over from the case before.
    standin_reset();
    standin_add_service("Norvaxis", c.state);
    if (c.outcome != 0) standin_set_start_outcome("norvaxis", c.outcome);
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceA(scm, "Norvaxis", c.access);
    ASSERT_NE(service, nullptr);
    // Successful cases expect the last error to be 0 still, so it has to be cleared first.
    SetLastError(0);
    EXPECT_EQ(StartServiceA(service, 0, nullptr) != FALSE, c.started);
    EXPECT_EQ(GetLastError(), c.error);
    // Refused requests count as well, including the one whose handle lacks start access.
    EXPECT_EQ(standin_start_requests("NORVAXIS"), 1);
    EXPECT_EQ(standin_service_state("Norvaxis"), c.state_after);

    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(status.dwCurrentState, c.state_after);
    EXPECT_EQ(status.dwControlsAccepted, c.controls_after);
    EXPECT_EQ(status.dwWin32ExitCode, 0u);
  }
  // A handle without query access cannot query.
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  // The reset runs at the top of the loop, so the service of the last case is still there to be
  // opened.
  SC_HANDLE start_only = OpenServiceA(scm, "Norvaxis", SERVICE_START);
  SERVICE_STATUS status{};
  EXPECT_FALSE(QueryServiceStatus(start_only, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// A deleted service is first only marked, and it goes once it is stopped and its last handle is
// closed. "Idle" is stopped from the start and is held by a handle; "Busy" is held first by
// running and then by a handle.
TEST_F(Standin, ADeletedServiceLeavesOnceStoppedAndNoLongerOpen) {
  standin_add_service("Idle", SERVICE_STOPPED);
  standin_add_service("Busy", SERVICE_RUNNING);
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE idle = OpenServiceA(scm, "Idle", SERVICE_ALL_ACCESS);
  // A second handle, so that closing the one used for the deletion is not yet enough to remove the
  // service.
  SC_HANDLE idle_query = OpenServiceA(scm, "Idle", SERVICE_QUERY_STATUS);
  SC_HANDLE busy = OpenServiceA(scm, "Busy", SERVICE_ALL_ACCESS);

  ASSERT_TRUE(DeleteService(idle));
  EXPECT_FALSE(DeleteService(idle));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
  EXPECT_FALSE(StartServiceA(idle, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
  // The name stays taken while the service is marked, and the error says marked for delete instead
  // of already existing.
  EXPECT_EQ(CreateServiceA(scm, "Idle", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "x.exe", nullptr, nullptr,
                           nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
  EXPECT_TRUE(CloseServiceHandle(idle));
  EXPECT_TRUE(standin_service_exists("Idle"));  // idle_query still holds it
  EXPECT_TRUE(CloseServiceHandle(idle_query));
  EXPECT_FALSE(standin_service_exists("Idle"));

  ASSERT_TRUE(DeleteService(busy));
  EXPECT_TRUE(CloseServiceHandle(busy));
  // No handle is left here, but the service is still running.
  EXPECT_TRUE(standin_service_exists("Busy"));
  // A marked service can still be opened, and the new handle keeps it in place after it stops.
  SC_HANDLE kept = OpenServiceA(scm, "Busy", SERVICE_QUERY_STATUS);
  ASSERT_NE(kept, nullptr);
  standin_set_service_state("Busy", SERVICE_STOPPED);
  EXPECT_TRUE(standin_service_exists("Busy"));
  EXPECT_TRUE(CloseServiceHandle(kept));
  EXPECT_FALSE(standin_service_exists("Busy"));
  EXPECT_EQ(OpenServiceA(scm, "Busy", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(Standin, AHandleToADeletedServiceStillQueries) {
  standin_add_service("Norvaxis", SERVICE_STOPPED);
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(scm, "Norvaxis", SERVICE_ALL_ACCESS);
  // Deletion does not invalidate the handle: starting through it is refused, as the test above
  // shows, but querying goes on working.
  ASSERT_TRUE(DeleteService(service));
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(Standin, EnumServicesPacksRecordsThenStringsInInsertionOrder) {
  standin_add_service("Alpha", SERVICE_RUNNING);
  standin_add_service("Beta", SERVICE_STOPPED);
  standin_add_service("Gamma", SERVICE_PAUSED);
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // Created with the shared-process type and a display name of its own, unlike the three above. It
  // starts out stopped, so it is listed last among the inactive services.
  SC_HANDLE delta =
      CreateServiceA(scm, "Delta", "Delta Display", SERVICE_ALL_ACCESS, SERVICE_WIN32_SHARE_PROCESS,
                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "d.exe", nullptr, nullptr, nullptr,
                     nullptr, nullptr);
  ASSERT_NE(delta, nullptr);

  struct Case {
    DWORD type;
    DWORD state;
    std::vector<std::string> names;
  };
  // Paused counts as active, which is why "Gamma" is listed with the running "Alpha".
  // SERVICE_WIN32 takes in both process types, while the narrower filter leaves "Delta" alone.
  const Case cases[] = {
      {SERVICE_WIN32, SERVICE_ACTIVE, {"Alpha", "Gamma"}},
      {SERVICE_WIN32, SERVICE_INACTIVE, {"Beta", "Delta"}},
      {SERVICE_WIN32, SERVICE_STATE_ALL, {"Alpha", "Beta", "Gamma", "Delta"}},
      {SERVICE_WIN32_SHARE_PROCESS, SERVICE_STATE_ALL, {"Delta"}},
      {SERVICE_WIN32_SHARE_PROCESS, SERVICE_ACTIVE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " state " << c.state);
    // The returned count starts at a wrong value, so reading 0 later proves that the call wrote
    // it.
    DWORD needed = 0, returned = 7, resume = 0;
    // With no match there is nothing to store, so even a null buffer of size 0 is enough and the
    // call succeeds instead of asking for more room.
    if (c.names.empty()) {
      EXPECT_TRUE(
          EnumServicesStatusA(scm, c.type, c.state, nullptr, 0, &needed, &returned, &resume));
      EXPECT_EQ(returned, 0u);
      continue;
    }
    // The first call offers no buffer and serves to learn the size needed.
    ASSERT_FALSE(
        EnumServicesStatusA(scm, c.type, c.state, nullptr, 0, &needed, &returned, &resume));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(returned, 0u);
    const DWORD required = needed;
    // The size must exceed that of the records alone, since the names are packed into the same
    // buffer.
    ASSERT_GT(required, c.names.size() * sizeof(ENUM_SERVICE_STATUSA));

    std::vector<char> buffer(required);
    auto* records = reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.data());
    returned = 7;
    // One byte too few must fail as a whole: no record is returned, and the needed size is again
    // the full total, not what is left over.
    EXPECT_FALSE(EnumServicesStatusA(scm, c.type, c.state, records, required - 1, &needed,
                                     &returned, &resume));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(needed, required);
    EXPECT_EQ(returned, 0u);

    // Starts the list from the beginning, whatever the failed calls may have left in the resume
    // value.
    resume = 0;
    ASSERT_TRUE(
        EnumServicesStatusA(scm, c.type, c.state, records, required, &needed, &returned, &resume));
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(resume, 0u);
    ASSERT_EQ(returned, c.names.size());
    // The strings begin where the records end, so for two records at twice the record size. The
    // end is that of a buffer with exactly the required size.
    const char* strings_begin = buffer.data() + returned * sizeof(ENUM_SERVICE_STATUSA);
    const char* strings_end = buffer.data() + buffer.size();
    for (DWORD i = 0; i < returned; ++i) {
      const ENUM_SERVICE_STATUSA& record = records[i];
      for (const char* text : {record.lpServiceName, record.lpDisplayName}) {
        ASSERT_GE(text, strings_begin);
        // The terminating null must lie inside the buffer too, so the position just after the text
        // is compared, not its start.
        ASSERT_LT(text + std::strlen(text), strings_end);
      }
      EXPECT_EQ(record.lpServiceName, c.names[i]);
      // Services added by standin_add_service use their name as display name; only "Delta" was
      // given another.
      EXPECT_EQ(record.lpDisplayName, c.names[i] == "Delta" ? "Delta Display" : c.names[i]);
      EXPECT_EQ(record.ServiceStatus.dwCurrentState, standin_service_state(c.names[i]));
    }
  }
}

// --- Kernel objects and handles ----------------------------------------------------

TEST_F(Standin, EventsResetAsCreated) {
  struct Case {
    BOOL manual;
    BOOL initial;
  };
  for (const Case& c :
       {Case{FALSE, FALSE}, Case{FALSE, TRUE}, Case{TRUE, FALSE}, Case{TRUE, TRUE}}) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial);
    HANDLE event = CreateEventA(nullptr, c.manual, c.initial, nullptr);
    ASSERT_NE(event, nullptr);
    // Polls the initial state. For an auto-reset event that starts set, this wait also consumes
    // the signal, so the next step begins from an unset event.
    EXPECT_EQ(WaitForSingleObject(event, 0), c.initial ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // Two waits follow one SetEvent. The manual-reset event satisfies both, while the auto-reset
    // event was consumed by the first.
    EXPECT_EQ(WaitForSingleObject(event, 0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    // Resetting must also succeed for the auto-reset event, which is already unset here.
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
  }
}

// The result starts at a value the wait does not return here, so the test can tell a thread still
// waiting from one that timed out or was signalled.
struct TimedWait {
  HANDLE event = nullptr;
  std::atomic<DWORD> result{0xDEAD};
};

DWORD wait_half_a_second(LPVOID p) {
  auto* wait = static_cast<TimedWait*>(p);
  wait->result = WaitForSingleObject(wait->event, 500);
  return 0;
}

TEST_F(Standin, FiniteWaitsTimeOutOnTheVirtualClock) {
  // Two identical waits of 500 ms. One is signalled just before its deadline and the other is left
  // to run out, so the difference can come only from the event.
  TimedWait times_out, signalled;
  times_out.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  signalled.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(CreateThread(nullptr, 0, wait_half_a_second, &times_out, 0, nullptr), nullptr);
  ASSERT_NE(CreateThread(nullptr, 0, wait_half_a_second, &signalled, 0, nullptr), nullptr);
  // Both waits must have begun at time 0, so that both deadlines fall at 500.
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(standin_sleeping_threads(), 0);  // waiting on an object is not sleeping

  // At 499 neither wait has run out: the signalled one ends through its event, and the other must
  // still hold its starting value. One more millisecond reaches the deadline.
  standin_advance(499);
  ASSERT_TRUE(SetEvent(signalled.event));
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(signalled.result, WAIT_OBJECT_0);
  EXPECT_EQ(times_out.result, 0xDEADu);
  EXPECT_EQ(WaitForSingleObject(signalled.event, 0), WAIT_TIMEOUT);  // the wait consumed it

  standin_advance(1);
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(times_out.result, WAIT_TIMEOUT);
}

TEST_F(Standin, ClosedHandlesFailAndAreCountedAndNeverComeBack) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE kept_over_reset = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(standin_open_kernel_handles(), 2);
  ASSERT_TRUE(CloseHandle(event));
  EXPECT_EQ(standin_open_kernel_handles(), 1);

  const std::function<bool()> stale_uses[] = {
      [&] { return !SetEvent(event); },
      [&] { return !ResetEvent(event); },
      [&] { return WaitForSingleObject(event, INFINITE) == WAIT_FAILED; },
      [&] { return !CloseHandle(event); },
  };
  for (const auto& use : stale_uses) {
    SetLastError(0);
    EXPECT_TRUE(use());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  // One for each of the four uses above. The first, proper CloseHandle is not counted.
  EXPECT_EQ(standin_stale_handle_uses(), 4);

  // New objects never take an old handle's value, within a process or after a reset.
  std::vector<HANDLE> seen{event, kept_over_reset};
  // Compares each new handle with those handed out before it, closed or not. An ASSERT inside the
  // lambda leaves only the lambda, not the test.
  auto expect_fresh = [&seen](bool close) {
    for (int i = 0; i < 50; ++i) {
      HANDLE fresh = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      for (HANDLE old : seen) {
        ASSERT_NE(fresh, old);
      }
      seen.push_back(fresh);
      if (close) {
        ASSERT_TRUE(CloseHandle(fresh));
      }
    }
  };
  // Closing each event at once would offer its value for reuse straight away. The second round
  // runs after a reset and leaves its events open, still comparing with the values from before the
  // reset.
  expect_fresh(true);
  standin_reset();
  EXPECT_EQ(standin_open_kernel_handles(), 0);
  EXPECT_EQ(standin_stale_handle_uses(), 0);
  expect_fresh(false);
  // This handle was never closed, but the reset made it stale all the same. The count is 1 because
  // the reset had also cleared the counter.
  EXPECT_FALSE(SetEvent(kept_over_reset));
  EXPECT_EQ(standin_stale_handle_uses(), 1);
}

// --- Messages and the event log ---------------------------------------------------

TEST_F(Standin, FormatMessageAllocatesSystemTextsThatLocalFreeReleases) {
  struct Case {
    DWORD code;
    const char* text;
  };
  const Case cases[] = {
      {2, "The system cannot find the file specified.\r\n"},
      {5, "Access is denied.\r\n"},
      {6, "The handle is invalid.\r\n"},
      {1060, "The specified service does not exist as an installed service.\r\n"},
      {1063, "The service process could not connect to the service controller.\r\n"},
      {1722, "The RPC server is unavailable.\r\n"},
  };
  // The allocate flag changes what the buffer argument means: the calls below pass the address of
  // a pointer, and the minimum size is 0.
  const DWORD kFlags =
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    LPSTR text = nullptr;
    DWORD length =
        FormatMessageA(kFlags, nullptr, c.code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       reinterpret_cast<LPSTR>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    // The returned length leaves out the terminating null.
    EXPECT_EQ(length, std::strlen(c.text));
    EXPECT_STREQ(text, c.text);
    // The block also holds the terminating null, so the unreleased amount has to be greater than
    // the length.
    EXPECT_GT(standin_unreleased_message_buffers(), length);
    EXPECT_EQ(LocalFree(text), nullptr);
    EXPECT_EQ(standin_unreleased_message_buffers(), 0u);
  }

  LPSTR none = nullptr;
  // A code without a text must give 0, leave the pointer null and allocate nothing, so there is
  // nothing to release.
  EXPECT_EQ(FormatMessageA(kFlags, nullptr, 0x2345, 0, reinterpret_cast<LPSTR>(&none), 0, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(standin_unreleased_message_buffers(), 0u);

  const char* denied = "Access is denied.\r\n";
  // The text has 19 characters including the line break, and the terminating null makes 20.
  char exact[20];
  ASSERT_EQ(sizeof exact, std::strlen(denied) + 1);
  // Without the allocate flag the caller's own buffer is filled, and its size includes the
  // terminating null: 20 is just enough and 19, tried next, is refused.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, exact, sizeof exact, nullptr),
            std::strlen(denied));
  EXPECT_STREQ(exact, denied);
  EXPECT_EQ(
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, exact, sizeof exact - 1, nullptr),
      0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  // A second release of the same block is refused, not a double free.
  LPSTR text = nullptr;
  ASSERT_NE(FormatMessageA(kFlags, nullptr, 6, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr), 0u);
  EXPECT_EQ(LocalFree(text), nullptr);
  // LocalFree returns null on success and the handle itself on failure.
  EXPECT_EQ(LocalFree(text), text);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // A block never released is the reset's to free (LeakSanitizer would say otherwise).
  ASSERT_NE(FormatMessageA(kFlags, nullptr, 6, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr), 0u);
}

TEST_F(Standin, EventLogRecordsReportsPerSource) {
  HANDLE source = RegisterEventSourceA(nullptr, "Norvaxis Check");
  HANDLE other = RegisterEventSourceA(nullptr, "Other");
  ASSERT_NE(source, nullptr);
  ASSERT_NE(other, source);
  EXPECT_EQ(standin_open_event_sources(), 2);
  std::string first = "first";
  LPCSTR strings[] = {first.c_str(), "second"};
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 3, 1001, nullptr, 2, 0, strings, nullptr));
  first = "changed";  // the record holds copies
  ASSERT_TRUE(standin_wait_events(1));
  std::vector<StandinEvent> events = standin_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].source, "Norvaxis Check");
  EXPECT_EQ(events[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(events[0].category, 3);
  EXPECT_EQ(events[0].event_id, 1001u);
  EXPECT_FALSE(events[0].has_user_sid);
  EXPECT_EQ(events[0].data_size, 0u);
  EXPECT_EQ(events[0].strings, (std::vector<std::string>{"first", "second"}));

  EXPECT_TRUE(DeregisterEventSource(source));
  EXPECT_EQ(standin_open_event_sources(), 1);
  // Closing a source twice and then reporting through it are the two stale uses counted below. The
  // refused report must not add a record.
  EXPECT_FALSE(DeregisterEventSource(source));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_EQ(standin_stale_handle_uses(), 2);
  EXPECT_EQ(standin_events().size(), 1u);
}

// --- The window station and message boxes -----------------------------------------

TEST_F(Standin, WindowStationFlagsFollowVisibility) {
  HWINSTA station = GetProcessWindowStation();
  ASSERT_NE(station, nullptr);
  for (bool visible : {true, false}) {
    standin_set_window_station_visible(visible);
    USEROBJECTFLAGS flags{};
    // Preset to other bits, so that the 0 expected for an invisible station has to be written by
    // the call.
    flags.dwFlags = 0xFF;
    DWORD needed = 0;
    ASSERT_TRUE(GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed));
    EXPECT_EQ(flags.dwFlags, visible ? static_cast<DWORD>(WSF_VISIBLE) : 0u);
  }
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  // One byte too few is refused, but the needed size is still reported so that the caller can try
  // again.
  EXPECT_FALSE(GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags - 1, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, sizeof(USEROBJECTFLAGS));
}

// Holds -1 until MessageBoxA returns on the other thread, which lets the test tell an open box
// from an answered one.
std::atomic<int> g_box_result{-1};

DWORD show_box(LPVOID) {
  g_box_result = MessageBoxA(nullptr, "Norvaxis is not running.", "Norvaxis Check",
                             MB_OK | MB_ICONINFORMATION);
  return 0;
}

TEST_F(Standin, MessageBoxesAreRecordedAndBlockOnlyWhenAsked) {
  // Without blocking turned on, a box is recorded and answered with IDOK at once, so this call can
  // be made on the test's own thread.
  EXPECT_EQ(MessageBoxA(nullptr, "at once", "caption", MB_OK), IDOK);

  // From here on a box waits until it is dismissed, so it is shown from a second thread; on this
  // one nobody would be left to dismiss it.
  standin_set_message_boxes_block(true);
  g_box_result = -1;
  ASSERT_NE(CreateThread(nullptr, 0, show_box, nullptr, 0, nullptr), nullptr);
  ASSERT_TRUE(standin_wait_quiet());  // a box waiting for its user counts as a wait
  EXPECT_EQ(g_box_result, -1);
  ASSERT_TRUE(standin_dismiss_message_box());
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(g_box_result, IDOK);

  std::vector<StandinMessageBox> boxes = standin_message_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "at once");
  EXPECT_EQ(boxes[1].text, "Norvaxis is not running.");
  EXPECT_EQ(boxes[1].caption, "Norvaxis Check");
  EXPECT_EQ(boxes[1].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
  EXPECT_TRUE(boxes[1].owner_null);
}

// --- Files and drives --------------------------------------------------------------

TEST_F(Standin, GetCurrentDirectoryReportsTheSizeItNeeds) {
  // The result has two meanings: the length without the terminating null when the directory was
  // copied, or the size needed including it when the buffer is too small. For the 6 characters of
  // "C:\\nvx", a buffer of 7 gives 6 and a buffer of 6 gives 7.
  struct Case {
    std::string dir;
    DWORD length;
    DWORD result;
    bool copied;
  };
  // 303 characters, too long for MAX_PATH, so the expected result is 304.
  const std::string long_dir = "C:\\" + std::string(300, 'd');
  const Case cases[] = {
      {"C:\\nvx", MAX_PATH, 6, true},
      {"C:\\nvx", 7, 6, true},
      {"C:\\nvx", 6, 7, false},
      {"C:\\nvx", 0, 7, false},
      {long_dir, MAX_PATH, static_cast<DWORD>(long_dir.size() + 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dir.size() << " chars into " << c.length);
    standin_set_current_directory(c.dir);
    // The filler shows whether the buffer was written: after a refusal it must be unchanged from
    // end to end.
    std::string buffer(MAX_PATH, '#');
    EXPECT_EQ(GetCurrentDirectoryA(c.length, &buffer[0]), c.result);
    if (c.copied) {
      EXPECT_EQ(std::string(buffer.c_str()), c.dir);
    } else {
      EXPECT_EQ(buffer, std::string(MAX_PATH, '#'));
    }
  }
}

TEST_F(Standin, GetDriveTypeLooksUpRootsAndTheCurrentDrive) {
  standin_set_drive_type("E:\\", DRIVE_REMOVABLE);
  standin_set_drive_type("\\\\srv\\share\\", DRIVE_REMOTE);
  struct Case {
    const char* dir;
    const char* root;  // null: the current directory's drive
    UINT type;
  };
  // Roots match whatever their case, but "C:" without its backslash is no root. With a null root
  // the drive comes from the current directory: "e:\\tools" leads to "E:\\", and a network path to
  // its server and share. A relative directory such as "nvx" has no root at all.
  const Case cases[] = {
      {"C:\\nvx", "C:\\", DRIVE_FIXED},
      {"C:\\nvx", "c:\\", DRIVE_FIXED},
      {"C:\\nvx", "C:", DRIVE_NO_ROOT_DIR},
      {"C:\\nvx", "D:\\", DRIVE_NO_ROOT_DIR},
      {"C:\\nvx", nullptr, DRIVE_FIXED},
      {"e:\\tools", nullptr, DRIVE_REMOVABLE},
      {"\\\\SRV\\share\\nvx", nullptr, DRIVE_REMOTE},
      {"nvx", nullptr, DRIVE_NO_ROOT_DIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dir << " / " << (c.root ? c.root : "(null)"));
    standin_set_current_directory(c.dir);
    EXPECT_EQ(GetDriveTypeA(c.root), c.type);
  }
}

TEST_F(Standin, CreateFileOpensOnlyKnownFilesAndRecordsEveryPath) {
  standin_add_file("C:\\nvx\\Norvaxis.exe");
  HANDLE file = CreateFileA("c:\\NVX\\norvaxis.EXE", GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileA signals failure with INVALID_HANDLE_VALUE and not with null, so a good handle must
  // be neither.
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(standin_open_kernel_handles(), 1);
  EXPECT_EQ(CreateFileA("C:\\nvx\\missing.exe", GENERIC_READ, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Paths are recorded in the caller's spelling, including the one that could not be opened.
  EXPECT_EQ(standin_opened_files(),
            (std::vector<std::string>{"c:\\NVX\\norvaxis.EXE", "C:\\nvx\\missing.exe"}));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(standin_open_kernel_handles(), 0);
}

// --- Ending the process ------------------------------------------------------------

std::atomic<int> g_unwound{0};

// The destructor runs only if the thread's frames are unwound. A thread that was merely abandoned
// in its wait would leave the count too low.
struct CountsUnwinding {
  ~CountsUnwinding() { ++g_unwound; }
};

DWORD sleep_for_ever(LPVOID) {
  CountsUnwinding guard;
  Sleep(INFINITE);
  return 0;
}

DWORD wait_for_ever(LPVOID event) {
  CountsUnwinding guard;
  WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
  return 0;
}

DWORD show_box_for_ever(LPVOID) {
  CountsUnwinding guard;
  MessageBoxA(nullptr, "text", "caption", MB_OK);
  return 0;
}

DWORD spin_through_sleep_zero(LPVOID) {
  CountsUnwinding guard;
  // Sleep(0) returns at once, so this thread does not block. The reset has to be able to end it
  // from within such a call.
  for (;;) Sleep(0);
}

int dispatch_for_ever(int, char**) {
  // Covers the main function's thread while it is inside the dispatcher. The service_main thread
  // has no such guard and is not part of the count.
  CountsUnwinding guard;
  g_stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char name[] = "Norvaxis Check";
  SERVICE_TABLE_ENTRYA table[] = {{name, service_main}, {nullptr, nullptr}};
  StartServiceCtrlDispatcherA(table);
  return 0;
}

TEST_F(Standin, ResetEndsEveryThreadInItsWaitAndRestoresTheDefaults) {
  g_unwound = 0;
  g_register_handler = true;
  standin_set_started_by_scm(true);
  standin_set_message_boxes_block(true);
  standin_start_main(dispatch_for_ever, {"nvxcheck.exe", "extra"});
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(CreateThread(nullptr, 0, sleep_for_ever, nullptr, 0, nullptr), nullptr);
  ASSERT_NE(CreateThread(nullptr, 0, wait_for_ever, event, 0, nullptr), nullptr);
  ASSERT_NE(CreateThread(nullptr, 0, show_box_for_ever, nullptr, 0, nullptr), nullptr);
  ASSERT_NE(CreateThread(nullptr, 0, spin_through_sleep_zero, nullptr, 0, nullptr), nullptr);
  // The spinning thread does not come to rest, so the test waits for a reported state and not for
  // quiet.
  ASSERT_TRUE(standin_wait_reported_state(SERVICE_RUNNING));
  standin_add_service("Norvaxis", SERVICE_RUNNING);
  // These changes move the directory, the window station, the armed failure and the clock away
  // from their defaults, so that the checks after the reset can tell restored from untouched.
  standin_set_current_directory("D:\\elsewhere");
  standin_set_window_station_visible(false);
  standin_fail("GetDriveTypeA", ERROR_ACCESS_DENIED);
  standin_advance(5000);

  standin_reset();
  // The main function, the sleeper, the event waiter, the message box and the spinning thread make
  // five.
  EXPECT_EQ(g_unwound, 5);  // each thread's frames were unwound, not abandoned
  EXPECT_EQ(standin_live_created_threads(), 0);
  EXPECT_EQ(standin_open_kernel_handles(), 0);
  EXPECT_TRUE(standin_status_reports().empty());
  EXPECT_EQ(standin_dispatched_name(), "");
  EXPECT_EQ(standin_now(), 0u);
  EXPECT_FALSE(standin_service_exists("Norvaxis"));
  EXPECT_EQ(standin_calls("Sleep"), 0);
  // Needs two things restored: the failure must be disarmed, and the current directory must be
  // back on a fixed drive.
  EXPECT_EQ(GetDriveTypeA(nullptr), static_cast<UINT>(DRIVE_FIXED));
  char dir[MAX_PATH];
  EXPECT_EQ(GetCurrentDirectoryA(sizeof dir, dir), 6u);
  EXPECT_STREQ(dir, "C:\\nvx");
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  ASSERT_TRUE(GetUserObjectInformationA(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags,
                                        &needed));
  EXPECT_EQ(flags.dwFlags, static_cast<DWORD>(WSF_VISIBLE));
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OK), IDOK);  // boxes no longer block
  char name[] = "Norvaxis Check";
  SERVICE_TABLE_ENTRYA table[] = {{name, service_main}, {nullptr, nullptr}};
  // The table is valid, so this failure shows that the started-by-SCM flag was cleared.
  EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  int status = 0;
  // The main function that the reset ended must not be reported as an exit afterwards.
  EXPECT_FALSE(standin_wait_main_exit(&status, 0));
}

}  // namespace
