// Declarations of the Win32 calls nvxcheck makes, for the native build, where the
// in-memory stand-in (the standin_*.cc sources beside this header) implements them.
// Names, shapes and values follow the platform's; only what the product and its
// tests use is here.
#ifndef NVXCHECK_TESTS_STANDIN_STANDIN_WIN32_H_
#define NVXCHECK_TESTS_STANDIN_STANDIN_WIN32_H_

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#define WINAPI
#define CALLBACK
#define VOID void
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint64_t ULONGLONG;
typedef unsigned int UINT;
typedef size_t SIZE_T;
typedef wchar_t WCHAR;
typedef WCHAR* LPWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef void* PVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef void* HANDLE;
typedef void* HLOCAL;
typedef void* PSID;
typedef struct standin_window* HWND;
typedef struct standin_winsta* HWINSTA;
typedef struct standin_sc_object* SC_HANDLE;
typedef struct standin_status_object* SERVICE_STATUS_HANDLE;
typedef struct standin_security_attributes* LPSECURITY_ATTRIBUTES;
typedef struct standin_registry_key* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;

typedef struct _SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

// A service's status with its process, as NotifyServiceStatusChangeW delivers it.
typedef struct _SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;  // 0 while the service has no process
  DWORD dwServiceFlags;
} SERVICE_STATUS_PROCESS, *LPSERVICE_STATUS_PROCESS;

// Called with the SERVICE_NOTIFYW that was registered.
typedef VOID(CALLBACK* PFN_SC_NOTIFY_CALLBACK)(PVOID parameter);

// The registration of NotifyServiceStatusChangeW, at version
// SERVICE_NOTIFY_STATUS_CHANGE; it must stay valid until its callback has run or its
// handle is closed.
typedef struct _SERVICE_NOTIFYW {
  DWORD dwVersion;
  PFN_SC_NOTIFY_CALLBACK pfnNotifyCallback;
  PVOID pContext;
  DWORD dwNotificationStatus;  // ERROR_SUCCESS when ServiceStatus is valid
  SERVICE_STATUS_PROCESS ServiceStatus;
  DWORD dwNotificationTriggered;  // the SERVICE_NOTIFY_ bit that fired
  LPWSTR pszServiceNames;
} SERVICE_NOTIFYW, *PSERVICE_NOTIFYW;

typedef VOID (*LPSERVICE_MAIN_FUNCTIONA)(DWORD argc, LPSTR* argv);
typedef VOID (*LPHANDLER_FUNCTION)(DWORD control);
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

typedef struct _SERVICE_TABLE_ENTRYA {
  LPSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
} SERVICE_TABLE_ENTRYA;

typedef struct _ENUM_SERVICE_STATUSA {
  LPSTR lpServiceName;
  LPSTR lpDisplayName;
  SERVICE_STATUS ServiceStatus;
} ENUM_SERVICE_STATUSA, *LPENUM_SERVICE_STATUSA;

// An entry's configuration as QueryServiceConfigA gives it: the record, then the
// texts it points at, in the caller's buffer.
typedef struct _QUERY_SERVICE_CONFIGA {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPSTR lpBinaryPathName;
  LPSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPSTR lpDependencies;
  LPSTR lpServiceStartName;
  LPSTR lpDisplayName;
} QUERY_SERVICE_CONFIGA, *LPQUERY_SERVICE_CONFIGA;

// Whether an automatic entry starts after the other automatic ones
// (SERVICE_CONFIG_DELAYED_AUTO_START_INFO).
typedef struct _SERVICE_DELAYED_AUTO_START_INFO {
  BOOL fDelayedAutostart;
} SERVICE_DELAYED_AUTO_START_INFO;

// What ChangeServiceConfig2A sets at the levels nvxcheck uses.
typedef struct _SERVICE_DESCRIPTIONA {
  LPSTR lpDescription;
} SERVICE_DESCRIPTIONA;
typedef enum _SC_ACTION_TYPE {
  SC_ACTION_NONE = 0,
  SC_ACTION_RESTART = 1,
  SC_ACTION_REBOOT = 2,
  SC_ACTION_RUN_COMMAND = 3
} SC_ACTION_TYPE;
typedef struct _SC_ACTION {
  SC_ACTION_TYPE Type;
  DWORD Delay;
} SC_ACTION;
typedef struct _SERVICE_FAILURE_ACTIONSA {
  DWORD dwResetPeriod;
  LPSTR lpRebootMsg;
  LPSTR lpCommand;
  DWORD cActions;
  SC_ACTION* lpsaActions;
} SERVICE_FAILURE_ACTIONSA;
typedef struct _SERVICE_FAILURE_ACTIONS_FLAG {
  BOOL fFailureActionsOnNonCrashFailures;
} SERVICE_FAILURE_ACTIONS_FLAG;
// A multi-string: each privilege's name and its terminator, then one more.
typedef struct _SERVICE_REQUIRED_PRIVILEGES_INFOA {
  LPSTR pmszRequiredPrivileges;
} SERVICE_REQUIRED_PRIVILEGES_INFOA;

typedef struct _USEROBJECTFLAGS {
  BOOL fInherit;
  BOOL fReserved;
  DWORD dwFlags;
} USEROBJECTFLAGS;

// A recursive lock, as the platform's critical section is, kept by the stand-in
// (tests/standin/standin_critical_sections.cc) so that it knows who holds it.
typedef struct _CRITICAL_SECTION {
  unsigned initialised;          // a mark that InitializeCriticalSection sets
  unsigned long long owner;      // the holding thread's number; 0 when free
  unsigned long recursion;       // entries the owner has not yet left
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define WAIT_IO_COMPLETION 0xC0u
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define MAX_PATH 260

#define SERVICE_STOPPED 1
#define SERVICE_START_PENDING 2
#define SERVICE_STOP_PENDING 3
#define SERVICE_RUNNING 4
#define SERVICE_CONTINUE_PENDING 5
#define SERVICE_PAUSE_PENDING 6
#define SERVICE_PAUSED 7

#define SERVICE_NOTIFY_STATUS_CHANGE 2
#define SERVICE_NOTIFY_STOPPED 0x001
#define SERVICE_NOTIFY_START_PENDING 0x002
#define SERVICE_NOTIFY_STOP_PENDING 0x004
#define SERVICE_NOTIFY_RUNNING 0x008
#define SERVICE_NOTIFY_CONTINUE_PENDING 0x010
#define SERVICE_NOTIFY_PAUSE_PENDING 0x020
#define SERVICE_NOTIFY_PAUSED 0x040
#define SERVICE_NOTIFY_CREATED 0x080
#define SERVICE_NOTIFY_DELETED 0x100
#define SERVICE_NOTIFY_DELETE_PENDING 0x200

#define SERVICE_CONTROL_STOP 1
#define SERVICE_CONTROL_PAUSE 2
#define SERVICE_CONTROL_CONTINUE 3
#define SERVICE_CONTROL_INTERROGATE 4

#define SERVICE_ACCEPT_STOP 1
#define SERVICE_ACCEPT_PAUSE_CONTINUE 2
#define SERVICE_ACCEPT_SHUTDOWN 4

#define SERVICE_WIN32_OWN_PROCESS 0x10
#define SERVICE_WIN32_SHARE_PROCESS 0x20
#define SERVICE_WIN32 0x30
#define SERVICE_ACTIVE 1
#define SERVICE_INACTIVE 2
#define SERVICE_STATE_ALL 3
#define SERVICE_BOOT_START 0
#define SERVICE_SYSTEM_START 1
#define SERVICE_AUTO_START 2
#define SERVICE_DEMAND_START 3
#define SERVICE_DISABLED 4
#define SERVICE_ERROR_NORMAL 1
#define SERVICE_CONFIG_DESCRIPTION 1
#define SERVICE_CONFIG_FAILURE_ACTIONS 2
#define SERVICE_CONFIG_DELAYED_AUTO_START_INFO 3
#define SERVICE_CONFIG_FAILURE_ACTIONS_FLAG 4
#define SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO 6

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define DELETE 0x00010000u
#define SC_MANAGER_CONNECT 0x0001
#define SC_MANAGER_CREATE_SERVICE 0x0002
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004
#define SC_MANAGER_ALL_ACCESS 0xF003F
#define SERVICE_QUERY_CONFIG 0x0001
#define SERVICE_CHANGE_CONFIG 0x0002
#define SERVICE_QUERY_STATUS 0x0004
#define SERVICE_START 0x0010
#define SERVICE_ALL_ACCESS 0xF01FF

#define FILE_SHARE_READ 1
#define OPEN_EXISTING 3
#define FILE_ATTRIBUTE_NORMAL 0x80
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_ARCHIVE 0x20
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_SHARE_WRITE 2
#define FILE_SHARE_DELETE 4
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define FILE_NAME_NORMALIZED 0x0
#define VOLUME_NAME_DOS 0x0
#define ERROR_CANT_RESOLVE_FILENAME 1921
#define ERROR_NOT_SUPPORTED 50
#define ERROR_FILENAME_EXCED_RANGE 206

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6

#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x0100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x0200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x1000
#define LANG_NEUTRAL 0x00
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))

#define MB_OK 0x0
#define MB_ICONINFORMATION 0x40
#define IDOK 1
#define UOI_FLAGS 1
#define WSF_VISIBLE 1

#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_DWORD 4

#define ERROR_SUCCESS 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_INVALID_DATA 13
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BROKEN_PIPE 109
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_CALL_NOT_IMPLEMENTED 120
#define ERROR_INVALID_NAME 123
#define ERROR_INVALID_LEVEL 124
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_MORE_DATA 234
#define ERROR_INVALID_ADDRESS 487
#define ERROR_MR_MID_NOT_FOUND 317
#define ERROR_KEY_DELETED 1018
#define ERROR_INVALID_SERVICE_CONTROL 1052
#define ERROR_SERVICE_REQUEST_TIMEOUT 1053
#define ERROR_SERVICE_DATABASE_LOCKED 1055
#define ERROR_SERVICE_ALREADY_RUNNING 1056
#define ERROR_SERVICE_DISABLED 1058
#define ERROR_SERVICE_DOES_NOT_EXIST 1060
#define ERROR_SERVICE_CANNOT_ACCEPT_CTRL 1061
#define ERROR_SERVICE_NOT_ACTIVE 1062
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063
#define ERROR_DATABASE_DOES_NOT_EXIST 1065
#define ERROR_SERVICE_SPECIFIC_ERROR 1066
#define ERROR_PROCESS_ABORTED 1067
#define ERROR_SERVICE_NEVER_STARTED 1077
#define ERROR_SERVICE_MARKED_FOR_DELETE 1072
#define ERROR_SERVICE_EXISTS 1073
#define ERROR_SHUTDOWN_IN_PROGRESS 1115
#define ERROR_SERVICE_NOTIFY_CLIENT_LAGGING 1294
#define ERROR_INVALID_WINDOW_HANDLE 1400
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815
#define RPC_S_SERVER_UNAVAILABLE 1722

// Service control manager.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR name, LPHANDLER_FUNCTION handler);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);
SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access);
SC_HANDLE OpenServiceA(SC_HANDLE scm, LPCSTR name, DWORD access);
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv);
BOOL CloseServiceHandle(SC_HANDLE handle);
SC_HANDLE CreateServiceA(SC_HANDLE scm, LPCSTR name, LPCSTR display_name, DWORD access,
                         DWORD service_type, DWORD start_type, DWORD error_control,
                         LPCSTR binary_path, LPCSTR load_order_group, LPDWORD tag_id,
                         LPCSTR dependencies, LPCSTR account, LPCSTR password);
BOOL DeleteService(SC_HANDLE service);
BOOL EnumServicesStatusA(SC_HANDLE scm, DWORD service_type, DWORD service_state,
                         LPENUM_SERVICE_STATUSA services, DWORD buffer_size,
                         LPDWORD bytes_needed, LPDWORD services_returned,
                         LPDWORD resume_handle);
// Asks for `callback` of `notify` once `service` enters a state of `mask`
// (SERVICE_NOTIFY_ bits): it is queued at once when the service is in one already, and
// runs as an APC on the calling thread in its next alertable wait (SleepEx,
// WaitForSingleObjectEx), with the service's status in `notify`. Once per call;
// CloseServiceHandle cancels what has not run. Returns ERROR_SUCCESS or the error
// (ERROR_SERVICE_MARKED_FOR_DELETE, ERROR_SERVICE_NOTIFY_CLIENT_LAGGING, ...). Bound at
// first use: ERROR_PROC_NOT_FOUND where the system has none.
DWORD NotifyServiceStatusChangeW(SC_HANDLE service, DWORD mask, PSERVICE_NOTIFYW notify);
// Sets one part of an entry's configuration beyond CreateServiceA's: at `info_level`
// SERVICE_CONFIG_DESCRIPTION, _FAILURE_ACTIONS, _DELAYED_AUTO_START_INFO,
// _FAILURE_ACTIONS_FLAG or _REQUIRED_PRIVILEGES_INFO.
BOOL ChangeServiceConfig2A(SC_HANDLE service, DWORD info_level, LPVOID info);
// The entry's configuration, the record and its texts in `config` (`size` bytes);
// needs SERVICE_QUERY_CONFIG. ERROR_INSUFFICIENT_BUFFER, with the size needed in
// `needed`, when they do not fit.
BOOL QueryServiceConfigA(SC_HANDLE service, LPQUERY_SERVICE_CONFIGA config, DWORD size,
                         LPDWORD needed);
// One part of the entry's configuration beyond QueryServiceConfigA's, as
// ChangeServiceConfig2A sets it; needs SERVICE_QUERY_CONFIG. The stand-in has only
// SERVICE_CONFIG_DELAYED_AUTO_START_INFO, the level nvxcheck reads.
BOOL QueryServiceConfig2A(SC_HANDLE service, DWORD info_level, BYTE* buffer, DWORD size,
                          LPDWORD needed);

// Event log.
HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source);
BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD event_id, PSID user,
                  WORD num_strings, DWORD data_size, LPCSTR* strings, LPVOID data);
BOOL DeregisterEventSource(HANDLE source);

// The registry. Each call returns its error code and leaves the last error alone.
LONG RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR key_class, DWORD options,
                     REGSAM access, LPSECURITY_ATTRIBUTES attributes, PHKEY result,
                     LPDWORD disposition);
LONG RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
LONG RegDeleteKeyA(HKEY key, LPCSTR sub_key);
LONG RegCloseKey(HKEY key);

// Kernel objects, threads and time.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state,
                    LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Opens the named mutex that another process holds (standin_set_named_mutex): null
// with ERROR_FILE_NOT_FOUND when none of that name exists, ERROR_INVALID_HANDLE when
// the name is an event's.
HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
BOOL CloseHandle(HANDLE object);
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD thread_id);
VOID Sleep(DWORD milliseconds);
// Sleep and WaitForSingleObject that, when `alertable`, also end once APCs queued to
// the calling thread (notification callbacks) have run, with WAIT_IO_COMPLETION.
// SleepEx otherwise returns 0.
DWORD SleepEx(DWORD milliseconds, BOOL alertable);
DWORD WaitForSingleObjectEx(HANDLE object, DWORD milliseconds, BOOL alertable);
DWORD GetTickCount(void);
VOID InitializeCriticalSection(LPCRITICAL_SECTION section);
VOID EnterCriticalSection(LPCRITICAL_SECTION section);
VOID LeaveCriticalSection(LPCRITICAL_SECTION section);
VOID DeleteCriticalSection(LPCRITICAL_SECTION section);
DWORD GetLastError(void);
VOID SetLastError(DWORD error);
DWORD GetCurrentProcessId(void);
// The terminal-services session of a process (0 for services since Windows Vista).
// Bound at first use: FALSE with ERROR_PROC_NOT_FOUND where the system has none.
BOOL ProcessIdToSessionId(DWORD process_id, DWORD* session_id);
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id,
                     LPSTR buffer, DWORD size, va_list* arguments);
HLOCAL LocalFree(HLOCAL memory);
// Ends the calling process, every thread of it, with `exit_code` as its status.
[[noreturn]] VOID ExitProcess(UINT exit_code);

// Files and drives.
DWORD GetCurrentDirectoryA(DWORD buffer_length, LPSTR buffer);
UINT GetDriveTypeA(LPCSTR root_path);
// Writes what the MS-DOS device name `device` ("C:", no backslash) stands for: its
// targets, each ended by a null, the current one first, and a second null after the
// last; returns the characters written, both nulls included. 0, with the last error
// set, when the name is not defined (ERROR_FILE_NOT_FOUND) or the targets do not fit
// `max` characters (ERROR_INSUFFICIENT_BUFFER).
DWORD QueryDosDeviceA(LPCSTR device, LPSTR target_path, DWORD max);
// The attributes of the file or folder at `path` (FILE_ATTRIBUTE_REPARSE_POINT for a
// junction or symbolic link, which is not followed), or INVALID_FILE_ATTRIBUTES with
// the last error set.
DWORD GetFileAttributesA(LPCSTR path);
// The path of the file or folder `file` is open to, every link resolved, as
// "\\?\C:\dir\name"; returns its length. When `length` is too small, the size it
// needs, terminator counted. 0 with the last error set on failure. Windows Vista and
// later.
DWORD GetFinalPathNameByHandleA(HANDLE file, LPSTR path, DWORD length, DWORD flags);
HANDLE CreateFileA(LPCSTR file_name, DWORD access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES attributes, DWORD creation_disposition,
                   DWORD flags, HANDLE template_file);

// User interface, bound at first use: missing, each fails with ERROR_PROC_NOT_FOUND.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
HWINSTA GetProcessWindowStation(void);
BOOL GetUserObjectInformationA(HANDLE object, int index, PVOID info, DWORD length,
                               LPDWORD length_needed);

// Security descriptors of files.
#include "tests/standin/standin_win32_security.h"

#endif  // NVXCHECK_TESTS_STANDIN_STANDIN_WIN32_H_
