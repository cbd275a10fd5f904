// The watch's seam to the world (monitor/watch_world.h), as the monitor uses it: each
// function's result code where the platform's call would set the last error, and
// what it leaves. Built natively on the stand-in and for Windows over the system's
// calls, so that the seam's one implementation is held to Wine.
#include "monitor/watch_world.h"

#include "tests/contract/contract_fixture.h"

namespace {

DWORD g_notices = 0;
DWORD g_notice_status = kSentinel;
DWORD g_notice_state = 0;

VOID CALLBACK on_world_notice(PVOID parameter) {
  const SERVICE_NOTIFYW* notice = static_cast<const SERVICE_NOTIFYW*>(parameter);
  ++g_notices;
  g_notice_status = notice->dwNotificationStatus;
  g_notice_state = notice->ServiceStatus.dwCurrentState;
}

class WatchWorld : public Contract {
 protected:
  void SetUp() override {
    Contract::SetUp();
    ASSERT_EQ(world_connect(&manager_), 0u);
    ASSERT_NE(manager_, (SC_HANDLE)NULL);
  }
  void TearDown() override {
    world_close(service_);
    world_close(manager_);
    Contract::TearDown();
  }
  SC_HANDLE manager_ = NULL;
  SC_HANDLE service_ = NULL;
};

TEST_F(WatchWorld, OpeningAServiceThatIsNotThereGivesNoHandleAnd1060) {
  SetLastError(kSentinel);
  EXPECT_EQ(world_open(manager_, name().c_str(), &service_), (DWORD)ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(service_, (SC_HANDLE)NULL);
}

TEST_F(WatchWorld, AnOpenedServiceIsQueriedAndStartedOnce) {
  install(kModeRuns);
  ASSERT_EQ(world_open(manager_, name().c_str(), &service_), 0u);
  SERVICE_STATUS status;
  EXPECT_EQ(world_query(service_, &status), 0u);
  EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_STOPPED);
  EXPECT_EQ(world_start(service_), 0u);
  EXPECT_TRUE(reaches(service_, SERVICE_RUNNING));
  EXPECT_EQ(world_start(service_), (DWORD)ERROR_SERVICE_ALREADY_RUNNING);
}

// Asked of a service stopped already, the notice comes at the next alertable wait.
TEST_F(WatchWorld, ANoticeOfAStoppedServiceComesAtTheNextAlertableWait) {
  install(kModeRuns);
  ASSERT_EQ(world_open(manager_, name().c_str(), &service_), 0u);
  g_notices = 0;
  g_notice_status = kSentinel;
  SERVICE_NOTIFYW buffer = {};
  ASSERT_EQ(world_ask_notice(service_, &buffer, on_world_notice), 0u);
  for (int i = 0; i < 100 && g_notices == 0; ++i) SleepEx(100, TRUE);
  EXPECT_EQ(g_notices, 1u);
  EXPECT_EQ(g_notice_status, 0u);
  EXPECT_EQ(g_notice_state, (DWORD)SERVICE_STOPPED);
}

// With no installation under way (no installer's mutex), none is said to run.
TEST_F(WatchWorld, NoInstallationRunsWithoutTheInstallersMutex) {
  EXPECT_FALSE(world_installation_runs(manager_));
}

}  // namespace
