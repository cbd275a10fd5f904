// The simulated process: telling when every thread is blocked, and ending them all
// at a reset.
#include "tests/standin/standin_test_service.h"

#include <atomic>
#include <future>

namespace {

using namespace standin_test;

// One ticking thread and its test share this. The test reads `woken` while the thread may be
// adding to it, hence the atomic; `event` stays null for the thread that ticks on the clock.
struct Ticker {
  HANDLE event = nullptr;
  std::atomic<int> woken{0};
};

// Has no exit of its own: the thread ends only when a reset unwinds it out of the wait. Each
// return from the wait is counted before the next wait begins, so a blocked thread has nothing
// left to count.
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
    Sleep(10);
    ++ticker->woken;
  }
}

// A wait already satisfied but not yet woken from must not count as quiet; repeated,
// so that a race in the detection shows up as a missed wake-up.
TEST_F(Standin, QuietWaitsForSatisfiedWaitersToWakeAndBlockAgain) {
  Ticker on_event, on_clock;
  // Auto-reset and unset at first, so one SetEvent lets exactly one wait through.
  on_event.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(CreateThread(nullptr, 0, tick_on_event, &on_event, 0, nullptr), nullptr);
  ASSERT_NE(CreateThread(nullptr, 0, tick_on_clock, &on_clock, 0, nullptr), nullptr);
  // Both threads must be blocked before the first round. A clock thread that began its Sleep(10)
  // after the advance would stay one tick behind for the whole loop.
  ASSERT_TRUE(standin_wait_quiet());
  for (int i = 1; i <= 200; ++i) {
    ASSERT_TRUE(SetEvent(on_event.event));
    standin_advance(10);
    // A waiter whose condition already holds makes all_quiet false, so this returns only after
    // both threads have woken, counted and blocked again.
    ASSERT_TRUE(standin_wait_quiet());
    // Exact counts, not lower bounds: round i has set the event i times and advanced the clock by
    // 10 * i ms.
    ASSERT_EQ(on_event.woken, i);
    ASSERT_EQ(on_clock.woken, i);
  }
  standin_reset();  // the threads use the tickers on this frame
}

DWORD sets_event(LPVOID event) {
  SetEvent(static_cast<HANDLE>(event));
  return 0;
}

// A held thread of CreateThread stops at its next call, quiet, until let go; the
// threads of the test and of the process go on.
TEST_F(Standin, AHeldThreadStopsAtItsNextCallUntilLetGo) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Set before the thread exists, so that it cannot get through SetEvent first.
  standin_hold_created_threads(true);
  ASSERT_NE(CreateThread(nullptr, 0, sets_event, event, 0, nullptr), nullptr);
  ASSERT_TRUE(standin_wait_quiet());
  // A zero timeout only polls. The event is still unset although the thread is quiet, so the
  // thread stopped before SetEvent took effect.
  EXPECT_EQ(WaitForSingleObject(event, 0), (DWORD)WAIT_TIMEOUT);
  EXPECT_EQ(standin_live_created_threads(), 1);
  standin_hold_created_threads(false);
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), (DWORD)WAIT_OBJECT_0);
  // The event is set before the thread has ended. The live count drops only in the end mark of
  // thread_main, and waiting for quiet covers that gap.
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(standin_live_created_threads(), 0);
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
  ASSERT_TRUE(standin_wait_quiet());
  // Nothing advances the simulated clock, so the Sleep(5) is still pending here.
  EXPECT_EQ(standin_sleeping_threads(), 1);
  standin_reset();  // before the gate on this frame goes
}

// --- Ending the process ------------------------------------------------------------

std::atomic<int> g_unwound{0};

// Counts a normal return as well as an unwinding by pthread_exit, so a test must know that its
// thread functions did not simply return.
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

// The loop never ends by itself, so the guard can run only if Sleep(0) notices the reset and ends
// the thread.
DWORD spin_through_sleep_zero(LPVOID) {
  CountsUnwinding guard;
  for (;;) Sleep(0);
}

int dispatch_for_ever(int, char**) {
  CountsUnwinding guard;
  // Created ahead of the dispatcher call, so the event exists before service_main can start.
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
  // By now the main thread is in the dispatcher and the service main has reported, so the reset
  // meets those threads at work too.
  ASSERT_TRUE(standin_wait_reported_state(SERVICE_RUNNING));
  standin_add_service("Norvaxis", SERVICE_RUNNING);
  standin_set_current_directory("D:\\elsewhere");
  standin_set_window_station_visible(false);
  standin_fail("GetDriveTypeA", ERROR_ACCESS_DENIED);
  standin_advance(5000);

  standin_reset();
  // The five are the main thread in dispatch_for_ever and the four from CreateThread.
  EXPECT_EQ(g_unwound, 5);  // each thread's frames were unwound, not abandoned
  EXPECT_EQ(standin_live_created_threads(), 0);
  EXPECT_EQ(standin_open_kernel_handles(), 0);
  EXPECT_TRUE(standin_status_reports().empty());
  EXPECT_EQ(standin_dispatched_name(), "");
  EXPECT_EQ(standin_now(), 0u);
  EXPECT_FALSE(standin_service_exists("Norvaxis"));
  EXPECT_EQ(standin_calls("Sleep"), 0);
  EXPECT_EQ(GetDriveTypeA(nullptr), static_cast<UINT>(DRIVE_FIXED));
  char dir[MAX_PATH];
  // The length of "C:\nvx" without its terminating null.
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
  EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  int status = 0;
  EXPECT_FALSE(standin_wait_main_exit(&status, 0));
}

}  // namespace
