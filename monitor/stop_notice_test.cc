// The notices of the watched service's stops and deletion, registration by
// registration, on the test's own thread, whose alertable waits run the callbacks.
#include <gtest/gtest.h>

#include "common/names.h"
#include "monitor/stop_notice.h"
#include "tests/process_fixture.h"

namespace {

class StopNoticeTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
    scm_ = OpenSCManagerA(NULL, NULL, SC_MANAGER_ENUMERATE_SERVICE);
    stop_notice_begin();
  }
  void TearDown() override {
    CloseServiceHandle(scm_);
    ProcessTest::TearDown();
  }
  SC_HANDLE open() { return OpenServiceA(scm_, kWatchedServiceName, GENERIC_READ | GENERIC_EXECUTE); }
  SC_HANDLE scm_ = NULL;
};

// A close stops further callbacks being queued, but one queued already still runs,
// at the thread's next alertable wait, after a newer registration on a new handle
// has been made: it neither ends that registration nor is read from its buffer.
TEST_F(StopNoticeTest, ACallbackQueuedBeforeACloseLeavesANewerRegistrationAlone) {
  SC_HANDLE first = open();
  ASSERT_EQ(stop_notice_register(first), kRegistrationPending);
  // Spent with a code that says nothing, and queued to this thread, not yet run.
  ASSERT_EQ(standin_complete_notifications(kWatchedServiceName, ERROR_NOT_ENOUGH_MEMORY), 1);
  stop_notice_forget();
  ASSERT_TRUE(CloseServiceHandle(first));
  SC_HANDLE second = open();
  ASSERT_EQ(stop_notice_register(second), kRegistrationPending);

  EXPECT_EQ(SleepEx(0, TRUE), (DWORD)WAIT_IO_COMPLETION);
  EXPECT_TRUE(stop_notice_pending());
  StopNotice notice;
  EXPECT_FALSE(stop_notice_take(&notice));
  // Asked again, nothing more is registered over the one pending.
  EXPECT_EQ(stop_notice_register(second), kRegistrationPending);
  EXPECT_EQ(standin_calls("NotifyServiceStatusChangeW"), 2);
  EXPECT_EQ(standin_pending_notifications(), 1);

  // The newer registration still tells what it was asked for.
  ASSERT_TRUE(standin_delete_service(kWatchedServiceName));
  EXPECT_EQ(SleepEx(0, TRUE), (DWORD)WAIT_IO_COMPLETION);
  ASSERT_TRUE(stop_notice_take(&notice));
  EXPECT_EQ(notice, kNoticeMarkedForDelete);
  EXPECT_FALSE(stop_notice_pending());
  stop_notice_forget();
  CloseServiceHandle(second);
}

// A registration on a marked entry is refused, and says so; nothing is pending.
TEST_F(StopNoticeTest, ARegistrationOnAMarkedEntryIsToldAsTheMark) {
  SC_HANDLE service = open();
  ASSERT_TRUE(standin_delete_service(kWatchedServiceName));
  EXPECT_EQ(stop_notice_register(service), kRegistrationMarked);
  EXPECT_FALSE(stop_notice_pending());
  StopNotice notice;
  EXPECT_FALSE(stop_notice_take(&notice));
  CloseServiceHandle(service);
}

}  // namespace
