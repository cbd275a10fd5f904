// Sequences the explorer of tests/explorer/ found breaking a promise of the watch,
// shrunk, and kept: each row is a run of the service through those events, at whole
// seconds of the virtual clock or at the monitor's calls, checked against every
// promise.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "tests/explorer/explorer.h"
#include "tests/explorer/explorer_fixture.h"
#include "tests/process_fixture.h"

namespace {

using namespace explorer;

using Explored = Sequence;

class ExploredTest : public CapturesMonitorLines<::testing::TestWithParam<Explored>> {};

TEST_P(ExploredTest, HoldsEveryPromise) {
  Verdict verdict = run(GetParam());
  EXPECT_TRUE(verdict.findings.empty()) << describe(verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Found, ExploredTest,
    ::testing::Values(
        // Failed twice in a row: the first failure's notice is spent, and a handle held
        // with nothing registered keeps a deleted entry from going, unseen.
        Explored{"TwoFailuresInARow", SERVICE_RUNNING, kNotices,
                 {{86000, kFails},
                  {98000, kFails}},
                 100000},
        // The same while nvxcheck is paused after a failure: the reinstalling
        // installer's CreateService meets 1072.
        Explored{"RemovedAndCreatedWhilePausedAfterAFailure", SERVICE_RUNNING, kNotices,
                 {{5000, kPause},
                  {6000, kFails},
                  {8000, kDeletedStopped},
                  {9000, kCreatedAgain}},
                 12000},
        // Where no notices are to be had, the handle is held between checks.
        Explored{"NoHandleHeldBetweenChecksWithoutNotices", SERVICE_RUNNING, kNoNotices,
                 {},
                 2000},
        // Deleted while it runs: told gone, then back at the next check, which finds the
        // marked entry running.
        Explored{"DeletedWhileItRuns", SERVICE_RUNNING, kNotices,
                 {{2000, kDeletedRunning}},
                 17000},
        // A stop seen between the status query and the start request.
        Explored{"AStopAtTheCheck", SERVICE_RUNNING, kNotices,
                 {{10000, kWaitsFail},
                  {147000, kFails},
                  {149000, kStop, "QueryServiceStatus", 1, kBefore}},
                 151000},
        // A pause seen there.
        Explored{"APauseAtTheCheck", SERVICE_RUNNING, kNotices,
                 {{94000, kDeletedRunning},
                  {95000, kAnotherHolds},
                  {173000, kFails},
                  {179000, kPause, "GetTickCount", 3, kBefore}},
                 182000},
        // Stopped while a start request hangs: stopped is reported before it returns,
        // and the process ends holding its handles.
        Explored{"AStopWhileAStartHangs", SERVICE_RUNNING, kNotices,
                 {{89000, kHangsStarting},
                  {115000, kFails}},
                 117000},
        // A start refused because a shutdown began, and the shutdown called off: the
        // watch must ask again.
        Explored{"AShutdownCalledOff", SERVICE_RUNNING, kNotices,
                 {{30000, kPause},
                  {42000, kDisabled},
                  {56000, kContinue},
                  {59000, kStopsCleanly},
                  {70000, kShutdownBegins},
                  {97000, kDemandStart},
                  {168000, kShutdownCalledOff}},
                 184000},
        // A notice queued before a close, and not yet run, holds its buffer when the
        // next entry's registration is made.
        Explored{"ACallbackQueuedBeforeAClose", SERVICE_RUNNING, kNotices,
                 {{54000, kWaitsFail},
                  {86000, kCreatedAgain},
                  {126000, kDeletedStopped},
                  {157000, kCreatedAgain}},
                 167000},
        // Deleted while it runs, and the service manager out of reach at the
        // registration after the release: a refusal with 1722 says nothing of the
        // entry, which is still the marked one, not back.
        Explored{"TheManagerLostAtTheRegistrationAfterARelease", SERVICE_RUNNING, kNotices,
                 {{13000, kDeletedRunning},
                  {74000, kManagerLost, "NotifyServiceStatusChangeW", 1, kBefore}},
                 76000},
        // A start refused, then the entry deleted and created anew between two checks
        // during an installation: the new entry, never started, waits for it.
        Explored{"ANewEntryDuringAnInstallationAfterARefusedStart", SERVICE_RUNNING, kNotices,
                 {{50000, kStopsCleanly},
                  {56000, kDisabled},
                  {100000, kInstallBegins},
                  {105000, kDeletedStopped},
                  {109000, kCreatedAgain}},
                 122000},
        // The monitor's waits failed and work again while it is in the plain wait it
        // falls back on, which no notice reaches: a failure then is started at the
        // check that wait ends at, within the cycle, and at once only from the next
        // alertable wait on.
        Explored{"AFailureAfterTheWaitsWorkAgain", SERVICE_RUNNING, kNotices,
                 {{5000, kWaitsFail},
                  {66000, kStop},
                  {95000, kStartNvxcheck},
                  {110000, kWaitsWork},
                  {123000, kFails}},
                 125000},
        // An installation that begins between the check's look for it and the start
        // request: the start was decided before it could be seen.
        Explored{"AnInstallationBeginsAtTheStartRequest", SERVICE_STOPPED, kNotices,
                 {{0, kInstallBegins, "GetTickCount", 9, kBefore}},
                 2000},
        // The service manager lost and back, and a failure before the next check: the
        // monitor connects again at that check, and no notice can come till then.
        Explored{"AFailureBeforeTheCheckAfterTheManagerIsBack", SERVICE_RUNNING, kNotices,
                 {{51000, kManagerLost},
                  {61000, kManagerBack},
                  {68000, kFails}},
                 70000}),
    [](const ::testing::TestParamInfo<Explored>& info) { return info.param.name; });

}  // namespace
