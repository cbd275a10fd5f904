// The words each event's message carries, which make it that event: the rendered
// message of each identifier, "<string N>" standing for the event's N-th string,
// holds every fragment of its row, so that two identifiers swapped in
// common/event_ids.h or in host/messages.mc cannot pass. Beside them, the words of
// what each says nvxcheck does next, which its tests hold the monitor to: a text left
// behind by a change of behaviour fails. The cycle's length is not among them: the check
// of the texts' figures (tests/forwarding_check.py) holds it to kCheckCycleMs. Every
// event common/event_list.def lists needs its row. Checked natively on the text of host/messages.mc (common/event_list_test.cc)
// and under Wine on the message table the executable carries, rendered as Event
// Viewer renders it (tests/e2e/event_log_e2e_test.cc).
#ifndef NVXCHECK_TESTS_EVENT_WORDS_H_
#define NVXCHECK_TESTS_EVENT_WORDS_H_

#include <string>
#include <vector>

#include "common/event_ids.h"

struct Words {
  DWORD id;
  std::vector<std::string> fragments;
};
inline const Words kWords[] = {
    {kEventServiceError, {"<string 1>\r\n<string 2>"}},
    {kEventWatchSetUpFailed,
     {"Norvaxis Check cannot watch the Norvaxis service: <string 1> failed with error "
      "<string 2>: <string 3>",
      "It tries again at every check, every ",
      " seconds, and begins to watch Norvaxis by itself as soon as it can",
      "does not write this event again for the same call and error", "need not be restarted"}},
    {kEventNotRunning,
     {"The Norvaxis service is not running: it was found <string 1>. <string 2>",
      "has asked the service manager to start it"}},
    {kEventStartRefused,
     {"The service manager refused to start the Norvaxis service: error <string 1>: "
      "<string 2>",
      "asks again every ", "records each error once until Norvaxis runs again"}},
    {kEventRunningAgain,
     {"The Norvaxis service is running again, after an outage of <string 2>.",
      "Start requests Norvaxis Check made during the outage: <string 1>.<string 3>"}},
    {kEventsLeftOut, {"Norvaxis Check left <string 1> ", "at most <string 2> events in any hour"}},
    {kEventWatchBegins,
     {"Norvaxis Check now watches the Norvaxis service, after <string 1> in which it could not "
      "(checks that tried: <string 2>)."}},
    {kEventWatchedRemoved,
     {"The Norvaxis service has been marked for deletion (<string 1>), so Norvaxis Check has "
      "closed its handle to it",
      "looks for a Norvaxis service by name every ",
      " seconds and watches it again as soon as one is installed"}},
    {kEventWatchedBack, {"The Norvaxis service is installed again, after <string 1>, and Norvaxis Check watches it."}},
    {kEventInstallationWait,
     {"while an installation is in progress (Windows Installer holds <string 1>)",
      "at the latest <string 2> after this check", "sc.exe start Norvaxis"}},
    {kEventStuckPending,
     {"The Norvaxis service has been <string 1> for at least <string 2>, its checkpoint still at <string 3>, "
      "longer than its wait hint of <string 4> milliseconds",
      "it only tells"}},
    {kEventWatching,
     {"Norvaxis Check <string 1> watches the Norvaxis service: its first check found it <string 2>.",
      "once each time it starts"}},
};

// The row of identifier `id`; null when it has none.
inline const Words* event_words(DWORD id) {
  for (const Words& row : kWords) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

#endif  // NVXCHECK_TESTS_EVENT_WORDS_H_
