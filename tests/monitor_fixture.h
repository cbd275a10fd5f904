// The monitor thread alone on the virtual clock, with its console lines captured.
#ifndef NVXCHECK_TESTS_MONITOR_FIXTURE_H_
#define NVXCHECK_TESTS_MONITOR_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "monitor/monitor.h"
#include "tests/process_fixture.h"

class MonitorTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    ProcessTest::TearDown();
    if (captured_) return;
    // A failure is printed on the captured stream too.
    std::string out = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::fputs(out.c_str(), stderr);
  }
  // Starts the monitor thread and lets it make its first check.
  void start() {
    ASSERT_NE(start_monitor_thread(NULL), (HANDLE)NULL);
    ASSERT_TRUE(standin_wait_quiet());
  }
  // Runs `cycles` more cycles of the loop.
  void cycles(int count) {
    for (int i = 0; i < count; ++i) advance(kCheckCycleMs);
  }
  // What the monitor printed; ends the capture.
  std::string output() {
    captured_ = true;
    return testing::internal::GetCapturedStdout();
  }
  bool captured_ = false;
};

#endif  // NVXCHECK_TESTS_MONITOR_FIXTURE_H_
