// The names of the watched service's states on the console.
#ifndef NVXCHECK_MONITOR_STATE_NAMES_H_
#define NVXCHECK_MONITOR_STATE_NAMES_H_

#include "platform/win32_api.h"

// The name of a service state: "Stopped", "Starting", ... or "Unknown". The text
// lives in one static buffer, overwritten by the next call.
const char* service_state_name(DWORD state);

#endif  // NVXCHECK_MONITOR_STATE_NAMES_H_
