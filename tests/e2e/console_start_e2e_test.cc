// End to end under Wine: nvxcheck.exe started from a console instead of by the SCM,
// with no option or with words that are not one.
#include "tests/e2e/e2e_harness.h"

#include <ostream>
#include <string>

#include "tests/expected_texts.h"

namespace e2e {
namespace {

struct ConsoleCase {
  const char* name;
  const char* arguments;
};

void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << "nvxcheck " << c.arguments; }

class ConsoleStart : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleStart, PrintsUsageOnStderrAndReportsDispatcherError) {
  std::string command = "cmd /c nvxcheck";
  if (*GetParam().arguments) command += std::string(" ") + GetParam().arguments;
  LogTail trace(g_paths.trace_log);
  ASSERT_TRUE(trace.opened()) << g_paths.trace_log;

  ConsoleRun run;
  ASSERT_TRUE(RunConsole(command, g_paths.nvx_dir, &run));

  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, kUsage);
  // One event carries both strings, so each is printed once.
  const std::string events = trace.Since();
  for (const char* event_string : {"Norvaxis Check Service error: 1063", "StartServiceCtrlDispatcher failed."}) {
    EXPECT_EQ(CountOf(events, EventLine(event_string)), 1u) << event_string << " in:\n" << events;
  }
}

// "install" without its dash is an unknown word, not the option.
INSTANTIATE_TEST_SUITE_P(Arguments, ConsoleStart,
                         ::testing::Values(ConsoleCase{"None", ""}, ConsoleCase{"Help", "-help"},
                                           ConsoleCase{"WordInstall", "install"}),
                         [](const ::testing::TestParamInfo<ConsoleCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
