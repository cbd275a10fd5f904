// The promises over the stand-in's record, entry by entry (explorer.h).
#ifndef NVXCHECK_TESTS_EXPLORER_EXPLORER_CHECK_H_
#define NVXCHECK_TESTS_EXPLORER_EXPLORER_CHECK_H_

#include <deque>
#include <string>
#include <vector>

#include "tests/explorer/explorer.h"

namespace explorer {

// Reads the record of one run in order; each promise broken is added to the verdict
// once, with the first moment it was seen, and each precondition met is noted there.
class Checker {
 public:
  Checker(unsigned options, Verdict* verdict);
  // The next entry of the record.
  void entry(const StandinTrace& e);
  // The run ends at `now`: what was owed by then and not done.
  void end(unsigned long long now);
  // A broken promise; only the first of each is kept.
  void find(const std::string& promise, unsigned long long at, const std::string& detail);
  void reach(const std::string& precondition);

 private:
  bool installing() const;
  bool may_run_but_bounds() const;
  unsigned long long bounds_end() const;
  void tick(unsigned long long now);
  void changed(unsigned long long at);
  void start_request(const StandinTrace& e);
  void event(const StandinTrace& e);

  unsigned options_;
  Verdict* verdict_;
  bool notices_ = true;
  bool waits_fail_ = false;
  // The waits work again, but the monitor may still be in a plain wait it began while
  // they failed, which no notice reaches: they count as failing until it next begins
  // an alertable one.
  bool waits_back_ = false;

  // nvxcheck, as its reports say.
  bool alive_ = false;
  DWORD host_state_ = 0;
  bool stopping_ = false;
  bool stop_told_ = false;
  bool stop_seen_ = false;
  bool pause_seen_ = false;
  bool paused_ = false;
  bool report_pending_ = false;
  unsigned long long report_at_ = 0;
  DWORD report_hint_ = 0, report_state_ = 0, report_checkpoint_ = 0;

  // "Norvaxis", as the manager holds it.
  bool exists_ = false;
  bool marked_ = false;
  DWORD state_ = 0;
  DWORD exit_code_ = 0;
  unsigned long long stopped_at_ = 0;
  DWORD start_type_ = SERVICE_DEMAND_START;
  bool delayed_ = false;
  std::vector<unsigned long long> marks_, creations_;

  // The machine.
  bool mutex_held_ = false;
  bool installer_busy_ = false;
  unsigned long long installation_began_ = 0;
  // The monitor has gone on from a call since the installation began: one that begins
  // after it could have seen it.
  bool installation_seen_ = false;
  bool shutting_ = false;
  bool lost_ = false;
  // The service manager was lost, and no registration has gone through since: the
  // handles it gave lead nowhere, and nothing can tell the monitor of a stop.
  bool unregistered_since_loss_ = false;

  // The monitor's start requests.
  bool started_ = false;
  unsigned long long last_start_ = 0;
  bool start_under_way_ = false;
  bool start_refused_ = false;
  // A start is owed since `owed_since_`; one at once by `at_once_by_`.
  unsigned long long freed_at_ = 0;
  bool owed_ = false;
  unsigned long long owed_since_ = 0;
  bool at_once_ = false;
  unsigned long long failed_at_ = 0, at_once_by_ = 0;

  // The watch's events.
  std::deque<unsigned long long> event_times_;
  bool outage_told_ = false;
  unsigned long long outage_at_ = 0;
  int outages_ = 0;
  size_t marks_told_ = 0;
  size_t told_mark_ = 0;
  bool removal_told_ = false;
};

}  // namespace explorer

#endif  // NVXCHECK_TESTS_EXPLORER_EXPLORER_CHECK_H_
