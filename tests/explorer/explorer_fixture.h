// The fixture of the explorer's tests: the monitor's lines captured while a sequence
// runs, a fresh process after it, and only the failures given back.
#ifndef NVXCHECK_TESTS_EXPLORER_EXPLORER_FIXTURE_H_
#define NVXCHECK_TESTS_EXPLORER_EXPLORER_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "tests/process_fixture.h"

namespace explorer {

// `Base` is ::testing::Test or a ::testing::TestWithParam.
template <typename Base>
class CapturesMonitorLines : public Base {
 protected:
  // The monitor's lines are the monitor test's business.
  void SetUp() override { testing::internal::CaptureStdout(); }
  void TearDown() override {
    std::string out = testing::internal::GetCapturedStdout();
    fresh_process();
    // The failures were printed on the captured stream too: give them back, without
    // the monitor's lines.
    if (!this->HasFailure()) return;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '\t' || line.compare(0, 16, " Could not conne") == 0) continue;
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
};

}  // namespace explorer

#endif  // NVXCHECK_TESTS_EXPLORER_EXPLORER_FIXTURE_H_
