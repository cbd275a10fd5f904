#include <string.h>

#include "monitor/state_names.h"

namespace {

// Sized for the longest name, "Continuing".
char state_name[16];

}  // namespace

const char* service_state_name(DWORD state) {
  static const char* const kNames[] = {
      "Unknown", "Stopped", "Starting", "Stopping", "Started",
      "Continuing", "Pauing", "Paused",
  };
  // SERVICE_PAUSED is 7, the last index; 8 gives "Unknown".
  const char* name = state <= SERVICE_PAUSED ? kNames[state] : kNames[0];
  strcpy(state_name, name);
  return state_name;
}
