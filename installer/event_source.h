// The registration of nvxcheck's event source in the application log: the key that
// tells Event Viewer which file holds the texts of the source's events.
#ifndef NVXCHECK_INSTALLER_EVENT_SOURCE_H_
#define NVXCHECK_INSTALLER_EVENT_SOURCE_H_

#include "platform/win32_api.h"

// The key below HKEY_LOCAL_MACHINE that holds one subkey per source of the
// application log, named as the source.
inline constexpr char kApplicationLogKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

// The event types the source writes: error, warning and information.
const DWORD kSourceTypesSupported =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

// Creates or opens the key of `source` and sets EventMessageFile (REG_EXPAND_SZ,
// `message_file`) and TypesSupported (REG_DWORD), replacing older values. Prints one
// line naming the step and the error code when a call fails; nothing otherwise.
void register_event_source(const char* source, const char* message_file);

// Deletes the key of `source`; a key that is not there is no failure. Prints one line
// with the error code when it cannot be deleted; nothing otherwise.
void unregister_event_source(const char* source);

#endif  // NVXCHECK_INSTALLER_EVENT_SOURCE_H_
