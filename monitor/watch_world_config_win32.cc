#include "monitor/watch_world_config.h"

#include <stdlib.h>

namespace {

// SERVICE_CONFIG_DELAYED_AUTO_START_INFO, which older SDKs do not name.
const DWORD kDelayedAutoStartInfo = 3;

// The record of that level: one BOOL.
struct DelayedAutoStartInfo {
  BOOL fDelayedAutostart;
};

}  // namespace

DWORD world_read_start_config(SC_HANDLE service, StartConfig* config) {
  *config = StartConfig{};
  // The record is followed by its strings: asked for its size first.
  DWORD needed = 0;
  if (!QueryServiceConfigA(service, NULL, 0, &needed)) {
    DWORD code = GetLastError();
    if (code != ERROR_INSUFFICIENT_BUFFER) return code;
  }
  if (needed < sizeof(QUERY_SERVICE_CONFIGA)) needed = sizeof(QUERY_SERVICE_CONFIGA);
  QUERY_SERVICE_CONFIGA* record = static_cast<QUERY_SERVICE_CONFIGA*>(malloc(needed));
  if (record == NULL) return ERROR_NOT_ENOUGH_MEMORY;
  DWORD code = ERROR_SUCCESS;
  if (QueryServiceConfigA(service, record, needed, &needed)) {
    config->start_type = record->dwStartType;
  } else {
    code = GetLastError();
  }
  free(record);
  if (code != ERROR_SUCCESS || config->start_type != SERVICE_AUTO_START) return code;
  DelayedAutoStartInfo info = {FALSE};
  if (!QueryServiceConfig2A(service, kDelayedAutoStartInfo, reinterpret_cast<BYTE*>(&info),
                            sizeof info, &needed)) {
    return GetLastError();
  }
  config->delayed = info.fDelayedAutostart != FALSE;
  return ERROR_SUCCESS;
}
