// What the service is called and what its entry and event source carry: the one place
// these are written. The product compiles them in; tools/package_msi reads this file
// through the C preprocessor and writes the same values into the packages. Plain
// macros and string literals only, so that the preprocessor alone can read it.
#ifndef NVXCHECK_COMMON_SERVICE_IDENTITY_H_
#define NVXCHECK_COMMON_SERVICE_IDENTITY_H_

// The own service: key name, display name, handler name and event source.
#define NVX_SERVICE_NAME "Norvaxis Check"
// The watched service's key name; also the name in the dispatch table.
#define NVX_WATCHED_SERVICE_NAME "Norvaxis"

// What the Services applet shows for the entry.
#define NVX_SERVICE_DESCRIPTION                                                      \
  "Keeps the Norvaxis service running: checks it every 15 seconds and starts it" \
  " whenever it is not running."

// The key below HKEY_LOCAL_MACHINE that holds one subkey per source of the
// application log, named as the source.
#define NVX_APPLICATION_LOG_KEY "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application"

// The event types the source writes: error (1), warning (2) and information (4).
#define NVX_EVENT_TYPES_SUPPORTED 7

#endif  // NVXCHECK_COMMON_SERVICE_IDENTITY_H_
