#include "installer/event_source.h"

#include <stdio.h>
#include <string.h>

#include "common/service_identity.h"
#include "platform/win32_api.h"

namespace {

const char kApplicationLogKey[] = NVX_APPLICATION_LOG_KEY;

// The event types the source writes; the packages write the same number.
const DWORD kTypesSupported = NVX_EVENT_TYPES_SUPPORTED;
static_assert(kTypesSupported ==
                  (EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE),
              "the source writes errors, warnings and information");

// Room for the application log's key, a backslash and a source name.
const size_t kSourceKeySize = 256;

// The key of `source` below HKEY_LOCAL_MACHINE.
void source_key(const char* source, char* key, size_t size) {
  snprintf(key, size, "%s\\%s", kApplicationLogKey, source);
}

// `step` and `what` together say what was being done: "creating the key", "HKLM\...".
void print_not_registered(LONG error, const char* step, const char* what) {
  printf("\nThe event source could not be registered: error %d when %s %s", (int)error, step,
         what);
}

}  // namespace

void register_event_source(const char* source, const char* message_file) {
  char key_name[kSourceKeySize];
  source_key(source, key_name, sizeof key_name);
  HKEY key = NULL;
  LONG error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_name, 0, NULL, REG_OPTION_NON_VOLATILE,
                               KEY_SET_VALUE, NULL, &key, NULL);
  if (error != ERROR_SUCCESS) {
    char what[kSourceKeySize + 8];
    snprintf(what, sizeof what, "HKLM\\%s", key_name);
    print_not_registered(error, "creating the key", what);
    return;
  }
  // Expandable, as Event Viewer reads it: a path with %SystemRoot% in it works too.
  error = RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ, (const BYTE*)message_file,
                         (DWORD)strlen(message_file) + 1);
  if (error != ERROR_SUCCESS) {
    print_not_registered(error, "setting the value", "EventMessageFile");
  } else {
    DWORD types = kTypesSupported;
    error = RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, (const BYTE*)&types, sizeof types);
    if (error != ERROR_SUCCESS) print_not_registered(error, "setting the value", "TypesSupported");
  }
  RegCloseKey(key);
}

void unregister_event_source(const char* source) {
  char key_name[kSourceKeySize];
  source_key(source, key_name, sizeof key_name);
  LONG error = RegDeleteKeyA(HKEY_LOCAL_MACHINE, key_name);
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) {
    printf("\nThe event source could not be removed: error %d when deleting the key HKLM\\%s\n",
           (int)error, key_name);
  }
}
