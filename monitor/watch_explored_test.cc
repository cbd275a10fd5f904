// Sequences the explorer of tests/explorer/ found breaking a promise of the watch,
// shrunk, and kept: each row is a run of the service through those events, at whole
// seconds of the virtual clock or at the monitor's calls, checked against every
// promise.
#include <gtest/gtest.h>

#include "tests/explorer/explorer.h"
#include "tests/process_fixture.h"

namespace {

using namespace explorer;

using Explored = Sequence;

class ExploredTest : public ::testing::TestWithParam<Explored> {
 protected:
  void SetUp() override { testing::internal::CaptureStdout(); }
  void TearDown() override {
    testing::internal::GetCapturedStdout();
    fresh_process();
  }
};

TEST_P(ExploredTest, HoldsEveryPromise) {
  Verdict verdict = run(GetParam());
  EXPECT_TRUE(verdict.findings.empty()) << describe(verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Found, ExploredTest,
    ::testing::Values(
        Explored{"Placeholder", SERVICE_RUNNING, kNotices, {}, 30000}),
    [](const ::testing::TestParamInfo<Explored>& info) { return info.param.name; });

}  // namespace
