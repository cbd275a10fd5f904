// Critical sections as the platform has them: recursive, held by one thread at a
// time, and left owned by a thread that ends holding one, so that the next entry
// would wait for ever; the stand-in reports that wait instead of hanging.
#include "tests/standin/standin_test_service.h"

#include <atomic>

namespace {

using namespace standin_test;

CRITICAL_SECTION section;
std::atomic<int> entered{0};

DWORD enter_and_return(LPVOID) {
  EnterCriticalSection(&section);
  ++entered;
  return 0;
}

DWORD enter_and_leave(LPVOID) {
  EnterCriticalSection(&section);
  ++entered;
  LeaveCriticalSection(&section);
  return 0;
}

bool ended(HANDLE thread) { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }

class CriticalSection : public Standin {
 protected:
  void SetUp() override {
    Standin::SetUp();
    InitializeCriticalSection(&section);
    entered = 0;
  }
};

TEST_F(CriticalSection, ASectionAThreadEndedHoldingStaysOwnedAndTheNextEntryIsReported) {
  HANDLE holder = CreateThread(nullptr, 0, enter_and_return, nullptr, 0, nullptr);
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(standin_wait_quiet());
  ASSERT_TRUE(ended(holder));
  EXPECT_EQ(standin_section_faults(), 0);

  HANDLE next = CreateThread(nullptr, 0, enter_and_leave, nullptr, 0, nullptr);
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(standin_section_faults(), 1);
  EXPECT_FALSE(ended(next));  // it waits as it would for ever
  EXPECT_EQ(entered, 1);

  // The reset ends the waiting thread; the section is free for the next machine.
  standin_reset();
  EXPECT_EQ(standin_section_faults(), 0);
  EnterCriticalSection(&section);
  LeaveCriticalSection(&section);
  EXPECT_EQ(standin_section_faults(), 0);
}

int main_that_starts_a_holder(int, char**) {
  HANDLE holder = CreateThread(nullptr, 0, enter_and_return, nullptr, 0, nullptr);
  WaitForSingleObject(holder, INFINITE);
  return 0;
}

int main_that_returns_holding(int, char**) {
  EnterCriticalSection(&section);
  return 0;
}

// The product's sections outlive the simulated process here; on the platform they
// die with it, so a process's end frees whatever its threads held.
TEST_F(CriticalSection, TheEndOfTheProcessFreesWhatItsThreadsHeld) {
  for (int (*entry)(int, char**) : {main_that_starts_a_holder, main_that_returns_holding}) {
    standin_start_main(entry, {"nvxcheck"});
    int status = -1;
    ASSERT_TRUE(standin_wait_main_exit(&status));
    HANDLE next = CreateThread(nullptr, 0, enter_and_leave, nullptr, 0, nullptr);
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(standin_wait_quiet());
    EXPECT_TRUE(ended(next));
    EXPECT_EQ(standin_section_faults(), 0);
    standin_reset();
  }
}

TEST_F(CriticalSection, IsRecursiveAndHeldByOneThreadAtATime) {
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  HANDLE other = CreateThread(nullptr, 0, enter_and_leave, nullptr, 0, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(entered, 0);
  LeaveCriticalSection(&section);
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(entered, 0);
  LeaveCriticalSection(&section);
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(entered, 1);
  EXPECT_TRUE(ended(other));
  EXPECT_EQ(standin_section_faults(), 0);
}

TEST_F(CriticalSection, ALeaveWithoutAnEntryAndAnEntryOfASectionNeverMadeAreReported) {
  LeaveCriticalSection(&section);
  EXPECT_EQ(standin_section_faults(), 1);
  CRITICAL_SECTION never_made = {};
  EnterCriticalSection(&never_made);
  EXPECT_EQ(standin_section_faults(), 2);
  LeaveCriticalSection(&never_made);
  EXPECT_EQ(standin_section_faults(), 2);
}

}  // namespace
