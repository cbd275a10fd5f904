#include "monitor/stop_notice.h"

// Until the platform's notification is bound, the monitor polls.
void stop_notice_register(SC_HANDLE service) { (void)service; }

void stop_notice_forget() {}

bool stop_notice_take(StopNotice* notice) {
  (void)notice;
  return false;
}

bool stop_notice_pending() { return false; }
