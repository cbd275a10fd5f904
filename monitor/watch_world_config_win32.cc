#include "monitor/watch_world_config.h"

namespace {

// The most QueryServiceConfig's record and its strings take, by its page.
const DWORD kConfigBytes = 8192;

// SERVICE_CONFIG_DELAYED_AUTO_START_INFO, which older SDKs do not name.
const DWORD kDelayedAutoStartInfo = 3;

// The record of that level: one BOOL.
struct DelayedAutoStartInfo {
  BOOL fDelayedAutostart;
};

}  // namespace

DWORD world_read_start_config(SC_HANDLE service, StartConfig* config) {
  *config = StartConfig{};
  // The record is followed by its strings, which QueryServiceConfig's page bounds at
  // 8 KiB in all: one call, with room for the most.
  union {
    QUERY_SERVICE_CONFIGA record;
    BYTE bytes[kConfigBytes];
  } buffer;
  DWORD needed = 0;
  if (!QueryServiceConfigA(service, &buffer.record, sizeof buffer, &needed)) {
    return GetLastError();
  }
  config->start_type = buffer.record.dwStartType;
  // The flag means nothing for any other start type: not worth a call.
  if (config->start_type != SERVICE_AUTO_START) return ERROR_SUCCESS;
  DelayedAutoStartInfo info = {FALSE};
  if (!QueryServiceConfig2A(service, kDelayedAutoStartInfo, reinterpret_cast<BYTE*>(&info),
                            sizeof info, &needed)) {
    return GetLastError();
  }
  config->delayed = info.fDelayedAutostart != FALSE;
  return ERROR_SUCCESS;
}
