// The registration of nvxcheck's event source in the application log: the key that
// tells Event Viewer which file holds the texts of the source's events.
#ifndef NVXCHECK_INSTALLER_EVENT_SOURCE_H_
#define NVXCHECK_INSTALLER_EVENT_SOURCE_H_

// Creates or opens the key of `source` below the application log's and sets
// EventMessageFile (REG_EXPAND_SZ, `message_file`) and TypesSupported (REG_DWORD:
// error, warning and information), replacing older values. Prints one line naming
// the step and the error code when a call fails; nothing otherwise.
void register_event_source(const char* source, const char* message_file);

// Deletes the key of `source`; a key that is not there is no failure. Prints one line
// with the error code when it cannot be deleted; nothing otherwise.
void unregister_event_source(const char* source);

#endif  // NVXCHECK_INSTALLER_EVENT_SOURCE_H_
