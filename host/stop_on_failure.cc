#include "host/stop_on_failure.h"

#include "common/event_log.h"
#include "host/service.h"

void log_service_error(const char* message) {
  // Taken before any other call can overwrite it.
  DWORD code = GetLastError();
  lock_status();
  last_error = code;
  unlock_status();
  write_error_event(code, message);
  signal_stop();
}
