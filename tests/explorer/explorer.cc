// Runs sequences of events against nvxcheck as the service manager runs it, makes
// them up from a seed, shrinks the ones that break a promise and writes them as rows.
#include "tests/explorer/explorer.h"

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "common/names.h"
#include "host/entry.h"
#include "tests/explorer/explorer_check.h"
#include "tests/process_fixture.h"

namespace explorer {

namespace {

const char* const kEventNames[kEventCount] = {
    "kFails",         "kStopsCleanly",  "kHangsStarting",  "kStartsAgain",  "kDeletedStopped",
    "kDeletedRunning", "kCreatedAgain", "kDisabled",       "kDelayed",      "kDemandStart",
    "kPause",         "kContinue",      "kStop",           "kInterrogate",  "kStartNvxcheck",
    "kInstallBegins", "kInstallEnds",   "kShutdownBegins", "kShutdownCalledOff",
    "kManagerLost",   "kManagerBack",   "kAnotherHolds",   "kAnotherLetsGo", "kWaitsFail",
    "kWaitsWork",
};

// How often each event is drawn, against the others.
const int kWeights[kEventCount] = {
    4, 3, 1, 2, 1, 1, 3, 1, 1, 2, 2, 2, 2, 1, 4, 2, 1, 1, 2, 1, 2, 1, 1, 2, 1,
};

const char kInstallerService[] = "msiserver";
const char kInstallerMutex[] = "Global\\_MSIExecute";
const unsigned long long kStepMs = 1000;
// How long, in real time, the machine may take to come to rest after a step.
const int kRestBoundMs = 5000;
// One event in so many seconds, and in so many of the monitor's calls: its
// service-manager calls more often, where what it asks and what happens cross.
const unsigned kQuietOdds = 9;
// A crash loop: a failure in so many seconds, which leaves "Norvaxis" time enough to
// be found running again as a rule, so that the watch writes to its hourly bound; and
// the other events seldom.
const unsigned kCrashOdds = 20;
const unsigned kCrashLoopOtherOdds = 40;
const unsigned kManagerCallOdds = 30;
const unsigned kOtherCallOdds = 400;

const char* const kServiceManagerCalls[] = {
    "OpenSCManagerA", "OpenServiceA",  "QueryServiceStatus",        "StartServiceA",
    "CloseServiceHandle", "CreateServiceA", "DeleteService", "EnumServicesStatusA",
    "ChangeServiceConfig2A", "NotifyServiceStatusChangeW",
};

bool manager_call(const std::string& call) {
  for (const char* name : kServiceManagerCalls) {
    if (call == name) return true;
  }
  return false;
}

const char* state_text(DWORD state) {
  switch (state) {
    case 0: return "0";
    case SERVICE_STOPPED: return "SERVICE_STOPPED";
    case SERVICE_RUNNING: return "SERVICE_RUNNING";
    case SERVICE_PAUSED: return "SERVICE_PAUSED";
    default: return "SERVICE_START_PENDING";
  }
}

class Runner {
 public:
  // Replays `sequence`, or, with `random`, makes one up as it goes into `made`.
  Runner(const Sequence& sequence, std::mt19937* random, Sequence* made, unsigned odds = kQuietOdds)
      : sequence_(sequence), random_(random), made_(made), odds_(odds) {}
  Verdict go();

 private:
  Verdict abandon();
  void hook(const char* call, StandinPhase phase);
  bool apply(Event event, bool in_hook);
  void read_record();
  void quiet_checks();
  bool alive();
  Event draw();
  bool created_again(bool in_hook);
  bool control(DWORD code, bool in_hook);
  void settle(bool in_hook);

  const Sequence& sequence_;
  std::mt19937* random_;
  Sequence* made_;
  unsigned odds_;
  Verdict verdict_;
  std::vector<StandinTrace> record_;
  unsigned long long now_ = 0;
  // The monitor's calls since the second began, by name and phase.
  std::map<std::pair<std::string, StandinPhase>, int> counts_;
  std::vector<const Step*> armed_;
  SC_HANDLE another_ = NULL;
  bool hangs_ = false;
  bool waits_fail_ = false;
  bool ended_ = false;
  // From the record: the monitor is inside a service-manager call; nvxcheck's last
  // report; a deletion of "Norvaxis" since it was last created.
  bool inside_ = false;
  DWORD host_state_ = 0;
  bool deleted_ = false;
  bool installing_ = false;
  // The machine did not come to rest within the stand-in's bound of real time: the
  // monitor loops without waiting.
  bool restless_ = false;
};

Event Runner::draw() {
  int total = 0;
  for (int w : kWeights) total += w;
  int pick = static_cast<int>((*random_)() % static_cast<unsigned>(total));
  for (int i = 0; i < kEventCount; ++i) {
    pick -= kWeights[i];
    if (pick < 0) return static_cast<Event>(i);
  }
  return kFails;
}

void Runner::hook(const char* call, StandinPhase phase) {
  int nth = ++counts_[{call, phase}];
  if (random_ != nullptr) {
    if ((*random_)() % (manager_call(call) ? kManagerCallOdds : kOtherCallOdds) != 0) return;
    // Kept whether it did something or not: replayed, it meets the same machine.
    Event event = draw();
    made_->steps.push_back(Step{now_, event, call, nth, phase});
    apply(event, true);
    return;
  }
  for (const Step*& step : armed_) {
    if (step == nullptr || nth != step->nth || phase != step->phase ||
        std::string(call) != step->call) {
      continue;
    }
    const Step* firing = step;
    step = nullptr;
    apply(firing->event, true);
  }
}

// What the others make of an event comes before the one that saw it goes on: from a
// hook, the monitor's own thread waits for the rest; elsewhere everything settles.
void Runner::settle(bool in_hook) {
  bool quiet = in_hook ? standin_wait_others_quiet(kRestBoundMs) : standin_wait_quiet(kRestBoundMs);
  if (!quiet) restless_ = true;
}

bool Runner::control(DWORD code, bool in_hook) {
  if (ended_ || !standin_post_control(code)) return false;
  settle(in_hook);
  return true;
}

bool Runner::alive() {
  if (!ended_ && standin_wait_main_exit(nullptr, 0)) ended_ = true;
  return !ended_;
}

// An installer creates "Norvaxis" anew. After a deletion, once every other holder has
// let go, that succeeds whether nvxcheck runs, waits or is paused.
bool Runner::created_again(bool in_hook) {
  if (standin_service_exists(kWatchedServiceName) &&
      !standin_service_marked_for_delete(kWatchedServiceName)) {
    return false;
  }
  // While the monitor's alertable waits fail, no notice can reach it.
  bool owed = !in_hook && deleted_ && another_ == NULL && !inside_ && !ended_ && !waits_fail_ &&
              standin_service_state(kWatchedServiceName) != SERVICE_RUNNING &&
              standin_service_state(kWatchedServiceName) != SERVICE_START_PENDING;
  SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  if (scm == NULL) return false;
  SC_HANDLE service = CreateServiceA(scm, kWatchedServiceName, kWatchedServiceName,
                                     SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     "C:\\norvaxis\\norvaxis.exe", NULL, NULL, NULL, NULL, NULL);
  DWORD error = GetLastError();
  if (service != NULL) CloseServiceHandle(service);
  CloseServiceHandle(scm);
  settle(in_hook);
  if (owed) {
    const char* how = host_state_ == SERVICE_PAUSED ? "paused"
                      : installing_                 ? "waiting for an installation"
                                                    : "running";
    Checker(0, &verdict_).reach(std::string("created again after a deletion, nvxcheck ") + how);
    if (service == NULL && error == ERROR_SERVICE_MARKED_FOR_DELETE) {
      Checker(0, &verdict_).find(
          "after DeleteService, once every other holder has let go, CreateService succeeds",
          now_, "CreateServiceA refused with 1072 at " + std::to_string(now_) +
                    " ms: nvxcheck still held the deleted entry, " + how);
    }
  }
  if (service == NULL) return false;
  deleted_ = false;
  standin_set_start_outcome(kWatchedServiceName,
                            hangs_ ? kStandinStartTimesOut : SERVICE_RUNNING);
  return true;
}

bool Runner::apply(Event event, bool in_hook) {
  const std::string N = kWatchedServiceName;
  bool exists = standin_service_exists(N);
  bool marked = exists && standin_service_marked_for_delete(N);
  DWORD state = exists ? standin_service_state(N) : 0;
  bool done = false;
  switch (event) {
    case kFails:
      done = exists && state != SERVICE_STOPPED && standin_stop_service(N, ERROR_PROCESS_ABORTED);
      break;
    case kStopsCleanly:
      done = exists && state != SERVICE_STOPPED && standin_stop_service(N, ERROR_SUCCESS);
      break;
    case kHangsStarting:
    case kStartsAgain:
      done = hangs_ != (event == kHangsStarting);
      hangs_ = event == kHangsStarting;
      standin_set_start_outcome(N, hangs_ ? kStandinStartTimesOut : SERVICE_RUNNING);
      break;
    case kDeletedStopped:
      if (exists && !marked) {
        if (state != SERVICE_STOPPED) standin_set_service_state(N, SERVICE_STOPPED);
        done = standin_delete_service(N);
      }
      break;
    case kDeletedRunning:
      done = exists && !marked && state == SERVICE_RUNNING && standin_delete_service(N);
      break;
    case kCreatedAgain:
      done = created_again(in_hook);
      break;
    case kDisabled:
      done = exists && standin_set_start_type(N, 4);
      break;
    case kDelayed:
      done = exists && standin_set_start_type(N, SERVICE_AUTO_START, true);
      break;
    case kDemandStart:
      done = exists && standin_set_start_type(N, SERVICE_DEMAND_START);
      break;
    case kPause:
      done = control(SERVICE_CONTROL_PAUSE, in_hook);
      break;
    case kContinue:
      done = control(SERVICE_CONTROL_CONTINUE, in_hook);
      break;
    case kStop:
      done = control(SERVICE_CONTROL_STOP, in_hook);
      break;
    case kInterrogate:
      done = control(SERVICE_CONTROL_INTERROGATE, in_hook);
      break;
    case kStartNvxcheck:
      if (!in_hook && !alive()) {
        // The same machine, a new process.
        fresh_process_state();
        standin_set_started_by_scm(true);
        ended_ = false;
        standin_start_main(nvxcheck_main, {"nvxcheck"});
        standin_wait_reported_state(SERVICE_RUNNING);
        done = true;
      }
      break;
    case kInstallBegins:
      standin_set_named_mutex(kInstallerMutex, true);
      done = standin_set_controls_accepted(kInstallerService, SERVICE_ACCEPT_SHUTDOWN);
      break;
    case kInstallEnds:
      // The installer service goes idle and keeps its mutex open.
      done = standin_set_controls_accepted(kInstallerService,
                                           SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
      break;
    case kShutdownBegins:
      standin_begin_shutdown(120000);
      done = true;
      break;
    case kShutdownCalledOff:
      done = standin_call_off_shutdown();
      break;
    case kManagerLost:
    case kManagerBack:
      standin_set_manager_lost(event == kManagerLost);
      done = true;
      break;
    case kAnotherHolds:
      if (another_ == NULL && exists) {
        SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
        if (scm != NULL) {
          another_ = OpenServiceA(scm, N.c_str(), SERVICE_QUERY_STATUS);
          CloseServiceHandle(scm);
        }
        done = another_ != NULL;
      }
      break;
    case kAnotherLetsGo:
      if (another_ != NULL) {
        CloseServiceHandle(another_);
        another_ = NULL;
        done = true;
      }
      break;
    case kWaitsFail:
    case kWaitsWork:
      done = waits_fail_ != (event == kWaitsFail);
      waits_fail_ = event == kWaitsFail;
      standin_fail("WaitForSingleObjectEx", ERROR_INVALID_HANDLE, 0, waits_fail_ ? -1 : 0);
      break;
    case kEventCount:
      break;
  }
  // The others first: what the driver keeps is touched only while they wait.
  settle(in_hook);
  if (restless_) return done;
  if (event == kDeletedStopped || event == kDeletedRunning) deleted_ = deleted_ || done;
  if (done) verdict_.reached.insert(std::string("event:") + kEventNames[event]);
  return done;
}

// Takes the new entries of the record, and what the driver needs of them.
void Runner::read_record() {
  std::vector<StandinTrace> fresh = standin_trace(record_.size());
  for (const StandinTrace& e : fresh) {
    if (e.kind == StandinTraceKind::kCall) inside_ = manager_call(e.call);
    if (e.kind == StandinTraceKind::kCallEnds) inside_ = false;
    if (e.kind == StandinTraceKind::kReport) host_state_ = e.state;
    if (e.kind == StandinTraceKind::kProcessStarts) inside_ = false;
    if (e.kind == StandinTraceKind::kStatus && e.name == kInstallerService) {
      installing_ = e.accepted == SERVICE_ACCEPT_SHUTDOWN;
    }
    record_.push_back(e);
  }
}

// At a quiet moment: "no handle to Norvaxis is held while no registration for its
// deletion is pending", whether nvxcheck runs, waits or is paused.
void Runner::quiet_checks() {
  read_record();
  if (ended_ || inside_) return;
  for (const StandinHeldHandle& held : standin_process_service_handles()) {
    if (held.service != kWatchedServiceName || held.notice_pending) continue;
    Checker(0, &verdict_).find(
        "no handle to Norvaxis is held while no registration for its deletion is pending", now_,
        "at " + std::to_string(now_) + " ms nvxcheck held a handle to Norvaxis" +
            (held.marked ? " (marked for deletion)" : "") + " with nothing registered on it");
  }
}

// Nothing of a run can be read while the monitor runs on: the machine is ended first,
// its threads with it, and the run with them.
Verdict Runner::abandon() {
  standin_set_call_hook({});
  fresh_process();
  verdict_.findings.push_back({"the watch rests between checks", now_,
                               "at " + std::to_string(now_) +
                                   " ms the machine did not come to rest: the monitor runs on "
                                   "without waiting"});
  return verdict_;
}

Verdict Runner::go() {
  fresh_process();
  if (sequence_.options & kNoNotices) standin_set_call_missing("NotifyServiceStatusChangeW");
  if (sequence_.options & kCallsRunApcs) standin_set_scm_calls_run_apcs(true);
  if (!(sequence_.options & kJustBooted)) standin_set_tick_origin(3600000);
  standin_set_window_station_visible(false);
  standin_add_service(kInstallerService, SERVICE_RUNNING);
  standin_set_controls_accepted(kInstallerService, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
  if (sequence_.initial != 0) {
    standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
    if (sequence_.initial != SERVICE_RUNNING) {
      standin_set_service_state(kWatchedServiceName, sequence_.initial);
    }
  }
  standin_set_call_hook([this](const char* call, StandinPhase phase) { hook(call, phase); });
  // The first second's steps at calls meet the start's first check too.
  size_t next = 0;
  if (random_ == nullptr) {
    for (; next < sequence_.steps.size() && sequence_.steps[next].at == 0; ++next) {
      if (sequence_.steps[next].call != nullptr) armed_.push_back(&sequence_.steps[next]);
    }
    next = 0;
  }
  standin_set_started_by_scm(true);
  standin_start_main(nvxcheck_main, {"nvxcheck"});
  standin_wait_reported_state(SERVICE_RUNNING);
  settle(false);
  for (now_ = 0; now_ < sequence_.until && !restless_; now_ += kStepMs) {
    quiet_checks();
    if (now_ > 0) {
      counts_.clear();
      armed_.clear();
    }
    alive();
    if (random_ != nullptr) {
      bool crash = odds_ == kCrashLoopOtherOdds && (*random_)() % kCrashOdds == 0;
      if (crash || (*random_)() % odds_ == 0) {
        Event event = crash ? kFails : draw();
        made_->steps.push_back(Step{now_, event});
        apply(event, false);
      }
    } else {
      // The second's steps at calls count from its beginning, before those at it.
      size_t first = next;
      for (; next < sequence_.steps.size() && sequence_.steps[next].at <= now_; ++next) {
        if (sequence_.steps[next].call != nullptr && now_ > 0) {
          armed_.push_back(&sequence_.steps[next]);
        }
      }
      for (size_t i = first; i < next; ++i) {
        if (sequence_.steps[i].call == nullptr) apply(sequence_.steps[i].event, false);
      }
    }
    standin_advance(kStepMs);
    settle(false);
    if (restless_) break;
  }
  if (restless_) return abandon();
  quiet_checks();
  // The end: nvxcheck is stopped, and given the time its stop takes.
  standin_set_call_hook({});
  if (alive()) standin_post_control(SERVICE_CONTROL_STOP);
  for (int i = 0; i < 120 && alive() && !restless_; ++i) {
    settle(false);
    standin_advance(kStepMs);
    now_ += kStepMs;
  }
  settle(false);
  if (restless_) return abandon();
  if (another_ != NULL) CloseServiceHandle(another_);
  read_record();
  Checker checker(sequence_.options, &verdict_);
  for (const StandinTrace& e : record_) checker.entry(e);
  checker.end(standin_now());
  std::stable_sort(verdict_.findings.begin(), verdict_.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.at < b.at; });
  return verdict_;
}

bool breaks(const Sequence& sequence, const std::string& promise, unsigned long long* at) {
  Verdict verdict = run(sequence);
  for (const Finding& f : verdict.findings) {
    if (f.promise != promise) continue;
    if (at != nullptr) *at = f.at;
    return true;
  }
  return false;
}

}  // namespace

const char* event_name(Event event) { return kEventNames[event]; }

void PrintTo(const Sequence& sequence, std::ostream* out) { *out << sequence.name; }

std::vector<std::string> reachable() {
  std::vector<std::string> all;
  for (const char* name : kEventNames) all.push_back(std::string("event:") + name);
  for (const char* pre : {
           "created again after a deletion, nvxcheck running",
           "created again after a deletion, nvxcheck paused",
           "created again after a deletion, nvxcheck waiting for an installation",
           "nvxcheck stopped while it watches",
           "a stop while Norvaxis is stopped",
           "a stop while a start request is under way",
           "nvxcheck paused",
           "a pause while Norvaxis is stopped",
           "a failure while watched",
           "a failure within a cycle of a start request",
           "a clean stop during an installation",
           "a shutdown called off",
           "the service manager back",
           "the hourly bound reached",
           "a second outage",
           "a deletion told",
           "nvxcheck ended",
       }) {
    all.push_back(std::string("pre:") + pre);
  }
  return all;
}

Verdict run(const Sequence& sequence) {
  Runner runner(sequence, nullptr, nullptr);
  return runner.go();
}

Sequence generate(unsigned seed, Verdict* verdict) {
  std::mt19937 random(seed);
  Sequence made;
  made.name = "Seed" + std::to_string(seed);
  const DWORD kInitial[] = {SERVICE_RUNNING, SERVICE_RUNNING, SERVICE_RUNNING, SERVICE_STOPPED, 0};
  made.initial = kInitial[random() % 5];
  made.options = 0;
  if (random() % 5 == 0) made.options |= kNoNotices;
  if (random() % 3 == 0) made.options |= kCallsRunApcs;
  if (random() % 2 == 0) made.options |= kJustBooted;
  made.until = (180 + random() % 180) * 1000ull;
  unsigned odds = kQuietOdds;
  if (random() % 6 == 0) {
    odds = kCrashLoopOtherOdds;
    made.until = 600000;
  }
  Sequence frame = made;  // the set-up, without steps; the runner records into `made`
  Runner runner(frame, &random, &made, odds);
  *verdict = runner.go();
  return made;
}

Sequence shrink(const Sequence& sequence, const std::string& promise) {
  Sequence best = sequence;
  int budget = 160;
  unsigned long long at = 0;
  if (!breaks(best, promise, &at)) return best;
  // The run need not go on past what broke the promise.
  Sequence shorter = best;
  shorter.until = std::min(best.until, (at / 1000 + 2) * 1000);
  shorter.steps.erase(std::remove_if(shorter.steps.begin(), shorter.steps.end(),
                                     [&](const Step& s) { return s.at >= shorter.until; }),
                      shorter.steps.end());
  if (--budget > 0 && breaks(shorter, promise, &at)) best = shorter;
  // Whole chunks of steps, then single ones.
  for (size_t chunk = std::max<size_t>(best.steps.size() / 2, 1); chunk >= 1 && budget > 0;
       chunk /= 2) {
    for (size_t i = 0; i < best.steps.size() && budget > 0;) {
      Sequence candidate = best;
      candidate.steps.erase(candidate.steps.begin() + static_cast<std::ptrdiff_t>(i),
                            candidate.steps.begin() +
                                static_cast<std::ptrdiff_t>(std::min(i + chunk, best.steps.size())));
      --budget;
      if (breaks(candidate, promise, &at)) {
        best = candidate;
      } else {
        i += chunk;
      }
    }
    if (chunk == 1) break;
  }
  // A step at a call, moved to its second's quiet moment.
  for (size_t i = 0; i < best.steps.size() && budget > 0; ++i) {
    if (best.steps[i].call == nullptr) continue;
    Sequence candidate = best;
    candidate.steps[i] = Step{best.steps[i].at, best.steps[i].event};
    --budget;
    if (breaks(candidate, promise, &at)) best = candidate;
  }
  // Plainer set-ups.
  for (unsigned option : {kCallsRunApcs, kJustBooted, kNoNotices}) {
    if (!(best.options & option) || budget-- <= 0) continue;
    Sequence candidate = best;
    candidate.options &= ~option;
    if (breaks(candidate, promise, &at)) best = candidate;
  }
  if (best.initial != SERVICE_RUNNING && budget-- > 0) {
    Sequence candidate = best;
    candidate.initial = SERVICE_RUNNING;
    if (breaks(candidate, promise, &at)) best = candidate;
  }
  // As short a run as still breaks it.
  unsigned long long last = best.steps.empty() ? 0 : best.steps.back().at;
  for (unsigned long long more : {2000ull, 16000ull, 31000ull, 46000ull}) {
    if (last + more >= best.until || budget-- <= 0) continue;
    Sequence candidate = best;
    candidate.until = last + more;
    if (breaks(candidate, promise, nullptr)) {
      best = candidate;
      break;
    }
  }
  return best;
}

std::string row(const Sequence& sequence) {
  std::ostringstream out;
  std::string options;
  if (sequence.options & kNoNotices) options += " | kNoNotices";
  if (sequence.options & kCallsRunApcs) options += " | kCallsRunApcs";
  if (sequence.options & kJustBooted) options += " | kJustBooted";
  options = options.empty() ? "kNotices" : options.substr(3);
  out << "        Explored{\"" << sequence.name << "\", " << state_text(sequence.initial) << ", "
      << options << ",\n                 {";
  for (size_t i = 0; i < sequence.steps.size(); ++i) {
    const Step& s = sequence.steps[i];
    if (i > 0) out << ",\n                  ";
    out << "{" << s.at << ", " << kEventNames[s.event];
    if (s.call != nullptr) {
      out << ", \"" << s.call << "\", " << s.nth << ", "
          << (s.phase == StandinPhase::kBefore ? "kBefore" : "kAfter");
    }
    out << "}";
  }
  out << "},\n                 " << sequence.until << "},";
  return out.str();
}

std::string describe(const Verdict& verdict) {
  std::string text;
  for (const Finding& f : verdict.findings) text += "  " + f.promise + ": " + f.detail + "\n";
  return text;
}

}  // namespace explorer
