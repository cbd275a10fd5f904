// The watched entry's start configuration, read from the service manager for the
// delayed-start rule (delayed_start.h). Monitor thread only.
#ifndef NVXCHECK_MONITOR_START_CONFIG_H_
#define NVXCHECK_MONITOR_START_CONFIG_H_

#include "monitor/delayed_start.h"

// Reads the configuration of the service `context` (an SC_HANDLE opened with
// SERVICE_QUERY_CONFIG, which GENERIC_READ includes): its start type by
// QueryServiceConfigA and, for an automatic one only, its delayed start by
// QueryServiceConfig2A at SERVICE_CONFIG_DELAYED_AUTO_START_INFO, which Windows
// before Vista refuses. False when either call fails. A StartConfigReader.
bool read_start_config(void* context, StartConfig* config);

#endif  // NVXCHECK_MONITOR_START_CONFIG_H_
