// The explorer of sequences: events on the stand-in's virtual clock, at whole seconds
// or at any platform call the monitor makes, against the service running as the
// service manager runs it; every step is checked against what the README and
// docs/operating.md promise, read from the stand-in's record alone (the calls with
// their times, the handles the process holds and their registrations, the reports and
// the events written), never from the watch's own state. A failing sequence is shrunk
// and printed as a row of the table in monitor/watch_explored_test.cc.
#ifndef NVXCHECK_TESTS_EXPLORER_EXPLORER_H_
#define NVXCHECK_TESTS_EXPLORER_EXPLORER_H_

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/standin/standin.h"

namespace explorer {

// What can happen. Each event that cannot happen in the machine's state (a stop of a
// service that is not there, a continue of an nvxcheck that is stopped) does nothing.
enum Event {
  kFails,              // "Norvaxis" ends with error 1067
  kStopsCleanly,       // it stops with no error
  kHangsStarting,      // its starts from now on never connect (the manager gives up at 30 s)
  kStartsAgain,        // its starts go through again
  kDeletedStopped,     // an uninstaller stops it and deletes it
  kDeletedRunning,     // one deletes it while it runs, without a stop
  kCreatedAgain,       // an installer creates it anew, where it is gone or marked
  kDisabled,           // its start type: disabled
  kDelayed,            // automatic, delayed
  kDemandStart,        // demand start, as it was
  kPause,              // nvxcheck is paused, continued, stopped, interrogated
  kContinue,
  kStop,
  kInterrogate,
  kStartNvxcheck,      // the service manager starts nvxcheck again, where it has ended
  kInstallBegins,      // Windows Installer runs an installation: its mutex, its service busy
  kInstallEnds,        // it ends: its service idle, the mutex left open
  kShutdownBegins,     // shutdown /r /t 120
  kShutdownCalledOff,  // shutdown /a
  kManagerLost,        // the service manager cannot be reached
  kManagerBack,
  kAnotherHolds,       // another program opens "Norvaxis", and lets go of it
  kAnotherLetsGo,
  kWaitsFail,          // the monitor's alertable waits fail, and work again
  kWaitsWork,
  kEventCount
};
// The event's name as a row writes it ("kFails").
const char* event_name(Event event);

const StandinPhase kBefore = StandinPhase::kBefore;
const StandinPhase kAfter = StandinPhase::kAfter;

// One event of a sequence: at `at` ms of the virtual clock (a whole second), once the
// machine is quiet; or, when `call` is given, at the `nth` such call (before it, or
// after it) that the monitor makes from `at` on, until the next second.
struct Step {
  unsigned long long at;
  Event event;
  const char* call = nullptr;
  int nth = 1;
  StandinPhase phase = kBefore;
};

// How the machine is set up.
enum Options : unsigned {
  kNotices = 0,
  kNoNotices = 1,     // NotifyServiceStatusChangeW is missing, as before Windows Vista
  kCallsRunApcs = 2,  // service-manager calls run the notices queued to their caller
  kJustBooted = 4,    // the machine started at 0 on the clock (else an hour before)
};

struct Sequence {
  std::string name;
  DWORD initial;  // the state "Norvaxis" starts in; 0: not installed
  unsigned options;
  std::vector<Step> steps;
  unsigned long long until;
};

// A promise broken: which, when, and how.
struct Finding {
  std::string promise;
  unsigned long long at;
  std::string detail;
};

struct Verdict {
  std::vector<Finding> findings;  // the first finding of each promise, in order
  // What the run reached: "event:kFails" for each event that did something, and
  // "pre:..." for each promise's precondition met.
  std::set<std::string> reached;
};

// A sequence as GoogleTest names a case of a table: its name.
void PrintTo(const Sequence& sequence, std::ostream* out);

// Every event and every precondition that the default seeds must reach.
std::vector<std::string> reachable();

// Runs `sequence` on a fresh machine (fresh_process) with nvxcheck started as a
// service; at its end nvxcheck is stopped.
Verdict run(const Sequence& sequence);
// Makes up a sequence from `seed` as it runs it: the same seed gives the same
// sequence and verdict.
Sequence generate(unsigned seed, Verdict* verdict);
// The shortest sequence found, by removing steps and shortening the run, that still
// breaks `promise`.
Sequence shrink(const Sequence& sequence, const std::string& promise);
// The sequence as a row of the table in monitor/watch_explored_test.cc.
std::string row(const Sequence& sequence);
// The findings, one per line.
std::string describe(const Verdict& verdict);

}  // namespace explorer

#endif  // NVXCHECK_TESTS_EXPLORER_EXPLORER_H_
