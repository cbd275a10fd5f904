// Kernel objects and time in the stand-in: Sleep and timed waits on the virtual
// clock, and the count of uses of handles that are closed.
#include "tests/standin/standin_test_service.h"

#include <atomic>
#include <functional>
#include <vector>

namespace {

using namespace standin_test;

DWORD sleep_a_second(LPVOID done) {
  Sleep(1000);
  // Set only after Sleep returns, so the test can tell a thread still asleep from one that has
  // gone on.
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

  // The new thread runs on its own, so the test lets it settle in its Sleep before counting
  // sleepers or moving the clock.
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(standin_sleeping_threads(), 1);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  // One millisecond short of the thread's deadline of 1000, so it must still be asleep.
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

struct TimedWait {
  HANDLE event = nullptr;
  // No wait returns 0xDEAD, so this value means the wait has not ended yet.
  std::atomic<DWORD> result{0xDEAD};
};

DWORD wait_half_a_second(LPVOID p) {
  auto* wait = static_cast<TimedWait*>(p);
  wait->result = WaitForSingleObject(wait->event, 500);
  return 0;
}

TEST_F(Standin, FiniteWaitsTimeOutOnTheVirtualClock) {
  TimedWait times_out, signalled;
  // Both events are auto-reset and start unsignalled, so a wait that succeeds uses up the signal.
  times_out.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  signalled.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(CreateThread(nullptr, 0, wait_half_a_second, &times_out, 0, nullptr), nullptr);
  ASSERT_NE(CreateThread(nullptr, 0, wait_half_a_second, &signalled, 0, nullptr), nullptr);
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(standin_sleeping_threads(), 0);  // waiting on an object is not sleeping

  // Both waits have deadline 500. At 499 neither has timed out, so only the event that is set ends
  // its wait.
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

  // The wait asks for INFINITE, so the test only goes on if a closed handle is refused at once.
  const std::function<bool()> stale_uses[] = {
      [&] { return !SetEvent(event); },
      [&] { return !ResetEvent(event); },
      [&] { return WaitForSingleObject(event, INFINITE) == WAIT_FAILED; },
      [&] { return !CloseHandle(event); },
  };
  for (const auto& use : stale_uses) {
    // Cleared before each use, so the error read below must come from that use and not from the
    // one before.
    SetLastError(0);
    EXPECT_TRUE(use());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  // One for each entry above; the first CloseHandle, on a live handle, is not counted.
  EXPECT_EQ(standin_stale_handle_uses(), 4);

  // New objects never take an old handle's value, within a process or after a reset.
  std::vector<HANDLE> seen{event, kept_over_reset};
  auto expect_fresh = [&seen](bool close) {
    for (int i = 0; i < 50; ++i) {
      HANDLE fresh = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      for (HANDLE old : seen) {
        ASSERT_NE(fresh, old);
      }
      // Closed handles stay in the list too, so each new value is compared with open and closed
      // ones alike.
      seen.push_back(fresh);
      if (close) {
        ASSERT_TRUE(CloseHandle(fresh));
      }
    }
  };
  expect_fresh(true);
  // kept_over_reset was never closed, yet the reset empties the table and makes it stale as well.
  standin_reset();
  EXPECT_EQ(standin_open_kernel_handles(), 0);
  EXPECT_EQ(standin_stale_handle_uses(), 0);
  // These 50 events stay open and are compared with the 52 earlier values as well as with each
  // other.
  expect_fresh(false);
  // Even with 50 events open, the old value names none of them, so the call fails instead of
  // setting a newer event.
  EXPECT_FALSE(SetEvent(kept_over_reset));
  EXPECT_EQ(standin_stale_handle_uses(), 1);
}

}  // namespace
