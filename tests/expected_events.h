// The monitor's event record as the tests expect it: one entry per event, with
// makers for each kind, and the check of the whole record against the stand-in's log.
#ifndef NVXCHECK_TESTS_EXPECTED_EVENTS_H_
#define NVXCHECK_TESTS_EXPECTED_EVENTS_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/event_ids.h"
#include "common/names.h"
#include "common/version.h"
#include "monitor/installer_wait.h"
#include "tests/standin/standin.h"

namespace expected_events {

struct Expected {
  WORD type;
  DWORD id;
  std::vector<std::string> strings;
};

// A duration as the monitor's events write it ("10 minutes 15 seconds", "1 hour"), for
// the rows whose lengths follow from the constants.
inline std::string spoken(unsigned long long ms) {
  const unsigned long long seconds = ms / 1000;
  const unsigned long long parts[] = {seconds / 86400, seconds % 86400 / 3600, seconds % 3600 / 60,
                                      seconds % 60};
  const char* const units[] = {"day", "hour", "minute", "second"};
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (parts[i] == 0 && !(i == 3 && text.empty())) continue;
    text += (text.empty() ? "" : " ") + std::to_string(parts[i]) + " " + units[i] +
            (parts[i] == 1 ? "" : "s");
  }
  return text;
}

// What the not-running event says beside the state found.
inline constexpr char kCleanStop[] = "It reported no error.";
inline constexpr char kNeverStarted[] = "It has not been started since the system started.";
inline constexpr char kChanging[] =
    "It is changing state; while it does, the service manager answers a start request with "
    "error 1056.";
inline constexpr char kPausedNeedsContinue[] =
    "A paused service cannot be started: the service manager answers the start request with "
    "error 1056. It runs again only when it is sent a continue (in the Services applet, with "
    "sc.exe continue Norvaxis, or in PowerShell with Resume-Service Norvaxis), which Norvaxis "
    "Check never sends.";

inline Expected not_running(const char* state) {
  std::string found = state;
  const char* detail = found == "stopped"                             ? kCleanStop
                       : found == "paused" || found == "pause pending" ? kPausedNeedsContinue
                                                                       : kChanging;
  return {EVENTLOG_INFORMATION_TYPE, kEventNotRunning, {state, detail}};
}
// The event of each start of the service: the version, and the state the first check
// that went through found.
inline Expected watching(const char* state) {
  return {EVENTLOG_INFORMATION_TYPE, kEventWatching, {NVX_VERSION, state}};
}
// Found stopped with no start since boot, as a service newly installed or never started.
inline Expected never_started() {
  return {EVENTLOG_INFORMATION_TYPE, kEventNotRunning, {"stopped", kNeverStarted}};
}
inline Expected removed(const char* how) {
  return {EVENTLOG_INFORMATION_TYPE, kEventWatchedRemoved, {how}};
}
inline Expected back(const std::string& after) {
  return {EVENTLOG_INFORMATION_TYPE, kEventWatchedBack, {after}};
}
inline Expected refused(DWORD code, const char* text) {
  return {EVENTLOG_ERROR_TYPE, kEventStartRefused, {std::to_string(code), text}};
}
// `stuck` is what it says of the time the service was stuck pending, if it was.
inline Expected running_again(int requests, const std::string& length, const std::string& stuck = "") {
  return {EVENTLOG_INFORMATION_TYPE, kEventRunningAgain,
          {std::to_string(requests), length, stuck}};
}
inline std::string stuck_for(const char* state, const std::string& length) {
  return std::string(" Of that time it was stuck ") + state + " for " + length + ".";
}
// The installer wait's bound as the event says it, in whole minutes.
static_assert(kInstallerWaitMs % 60000 == 0 && kInstallerWaitMs > 60000,
              "the installer wait's bound is no longer a number of minutes: say how its event writes it");
inline Expected installation_wait() {
  return {EVENTLOG_INFORMATION_TYPE, kEventInstallationWait,
          {"Global\\_MSIExecute", std::to_string(kInstallerWaitMs / 60000) + " minutes"}};
}
inline Expected stuck_pending(const char* state, const std::string& length, DWORD checkpoint,
                              DWORD wait_hint) {
  return {EVENTLOG_WARNING_TYPE, kEventStuckPending,
          {state, length, std::to_string(checkpoint), std::to_string(wait_hint)}};
}

inline std::string describe(const std::vector<StandinEvent>& events) {
  std::string text;
  for (const StandinEvent& e : events) {
    text += "  id " + std::to_string(e.event_id) + " type " + std::to_string(e.type) + ":";
    for (const std::string& s : e.strings) text += " [" + s + "]";
    text += "\n";
  }
  return text;
}
inline std::string describe(const std::vector<Expected>& events) {
  std::string text;
  for (const Expected& e : events) {
    text += "  id " + std::to_string(e.id) + " type " + std::to_string(e.type) + ":";
    for (const std::string& s : e.strings) text += " [" + s + "]";
    text += "\n";
  }
  return text;
}

// The record against what is expected, event by event; a difference names the event
// by its place and identifier, and shows both records.
inline void expect_events(const std::vector<Expected>& expected) {
  std::vector<StandinEvent> events = standin_events();
  const std::string both = "written:\n" + describe(events) + "expected:\n" + describe(expected);
  ASSERT_EQ(events.size(), expected.size()) << "events written\n" << both;
  for (size_t i = 0; i < events.size(); ++i) {
    const std::string which = "event " + std::to_string(i) + ", id " + std::to_string(expected[i].id);
    EXPECT_EQ(events[i].source, kServiceName) << which;
    EXPECT_EQ(events[i].type, expected[i].type) << which << "\n" << both;
    EXPECT_EQ(events[i].event_id, expected[i].id) << which << "\n" << both;
    EXPECT_EQ(events[i].category, 0) << which;
    EXPECT_EQ(events[i].strings, expected[i].strings) << which;
  }
  EXPECT_EQ(standin_open_event_sources(), 0);
}

inline Expected set_up_failed(const char* call, DWORD code, const char* text) {
  return {EVENTLOG_ERROR_TYPE, kEventWatchSetUpFailed, {call, std::to_string(code), text}};
}
inline Expected watch_begins(const std::string& after, int checks) {
  return {EVENTLOG_INFORMATION_TYPE, kEventWatchBegins, {after, std::to_string(checks)}};
}

}  // namespace expected_events

#endif  // NVXCHECK_TESTS_EXPECTED_EVENTS_H_
