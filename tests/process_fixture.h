// A fresh simulated machine and process for each test: the stand-in reset, the
// product's process-wide state as a new process has it, and helpers to run the
// service under the stand-in's dispatcher.
#ifndef NVXCHECK_TESTS_PROCESS_FIXTURE_H_
#define NVXCHECK_TESTS_PROCESS_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/standin/standin.h"

// A fresh stand-in machine, and the product's process-wide state as a new process has
// it.
void fresh_process();
// The product's process-wide state alone, as a process started again on the same
// machine has it.
void fresh_process_state();

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Checks what every process must leave behind (no critical section an ended
  // thread still holds, every system text released), then resets the stand-in.
  void TearDown() override;

  // Starts nvxcheck as the service manager does and waits for the running report.
  void start_service();
  // Sends stop and waits for the process's main to return; returns its status.
  int stop_service();
  // Runs the process's main with `args` to its end and returns its status.
  int run_main(const std::vector<std::string>& args);
  // Lets the monitor finish its current step, then moves the clock by `ms`.
  void advance(unsigned long long ms);

  // Set by a test in which LocalFree fails on purpose.
  bool system_texts_may_stay_ = false;
};

// Gives `folder` the access list an administrator leaves on a folder he locked down:
// its own, not inherited, with SYSTEM and Administrators full control and Users read
// and execute, handed down to everything below it. Installed from there, nothing is
// open to a broad group.
void lock_down(const std::string& folder);

// The events with identifier 0 written so far: the error events of the host and
// of a failed check, without the monitor's record of outages.
std::vector<StandinEvent> error_events();

// The events written so far but the monitor's one event of each start that says the
// watch began, which a service stopped early may or may not have written by then;
// fails the test when that event was written more than once.
std::vector<StandinEvent> events_but_watch_begun();

// The status reports made so far, as (state, exit code, checkpoint, hint, accepted).
std::vector<std::vector<DWORD>> report_tuples();
std::vector<DWORD> tuple(DWORD state, DWORD exit_code, DWORD checkpoint, DWORD hint,
                         DWORD accepted);

#endif  // NVXCHECK_TESTS_PROCESS_FIXTURE_H_
