/*
 * Replays three fixed event sequences against nvxcheck and prints the promises each one breaks to
 * stderr.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include "tests/explorer/explorer.h"
#include "tests/process_fixture.h"
using namespace explorer;
TEST(Dbg, Rows) {
  testing::internal::CaptureStdout();
  // The step at 74000 fires just before that second's first NotifyServiceStatusChangeW call, and
  // not at all if none comes.
  std::vector<Sequence> rows = {
    Sequence{"a", SERVICE_RUNNING, kNotices, {{13000, kDeletedRunning}, {74000, kManagerLost, "NotifyServiceStatusChangeW", 1, kBefore}}, 76000},
    Sequence{"b", SERVICE_RUNNING, kNotices, {{50000, kStopsCleanly}, {56000, kDisabled}, {100000, kInstallBegins}, {105000, kDeletedStopped}, {109000, kCreatedAgain}}, 122000},
    Sequence{"c", SERVICE_RUNNING, kNotices, {{5000, kWaitsFail}, {66000, kStop}, {95000, kStartNvxcheck}, {110000, kWaitsWork}, {123000, kFails}}, 125000},
  };
  std::string report;
  for (auto& s : rows) { Verdict v = run(s); report += s.name + ":\n" + describe(v); }
  testing::internal::GetCapturedStdout();
  fprintf(stderr, "%s", report.c_str());
  // A run resets the machine before it starts, so what the last one leaves is cleared here.
  fresh_process();
}
