#include "monitor/start_config.h"

namespace {

// QueryServiceConfig's page gives 8 KiB as the most the record and its texts take.
const DWORD kConfigBytes = 8192;

}  // namespace

bool read_start_config(void* context, StartConfig* config) {
  SC_HANDLE service = static_cast<SC_HANDLE>(context);
  union {
    QUERY_SERVICE_CONFIGA record;
    BYTE bytes[kConfigBytes];
  } buffer;
  DWORD needed = 0;
  if (!QueryServiceConfigA(service, &buffer.record, sizeof buffer, &needed)) return false;
  config->start_type = buffer.record.dwStartType;
  config->delayed = FALSE;
  // The flag means nothing for any other start type: not worth a call.
  if (config->start_type != SERVICE_AUTO_START) return true;
  SERVICE_DELAYED_AUTO_START_INFO info;
  if (!QueryServiceConfig2A(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                            reinterpret_cast<BYTE*>(&info), sizeof info, &needed)) {
    return false;
  }
  config->delayed = info.fDelayedAutostart;
  return true;
}
