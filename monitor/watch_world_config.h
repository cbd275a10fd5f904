// The watched service's configuration, as far as its start at boot goes: part of the
// watch's seam to the world (watch_world.h), apart because it is read only at checks
// near the machine's start. Implemented over QueryServiceConfigA and
// QueryServiceConfig2A (watch_world_config_win32.cc). Monitor thread only.
#ifndef NVXCHECK_MONITOR_WATCH_WORLD_CONFIG_H_
#define NVXCHECK_MONITOR_WATCH_WORLD_CONFIG_H_

#include "platform/win32_api.h"

// How the service manager starts a service at boot.
struct StartConfig {
  DWORD start_type = 0;          // SERVICE_AUTO_START, SERVICE_DEMAND_START, ...
  bool delayed = false;          // the delayed automatic start flag is set
};

// Reads the start type of `service` (QueryServiceConfigA) and, for an automatic one,
// its delayed automatic start flag (QueryServiceConfig2A at
// SERVICE_CONFIG_DELAYED_AUTO_START_INFO); both need SERVICE_QUERY_CONFIG, which
// world_open's GENERIC_READ includes. 0, or the error code of the call that failed,
// `*config` then as far as it was read.
DWORD world_read_start_config(SC_HANDLE service, StartConfig* config);

#endif  // NVXCHECK_MONITOR_WATCH_WORLD_CONFIG_H_
