// Every platform call the running service and the installer make, failed in turn
// with a code the platform gives for it and with one it never gives: the process
// ends the way the product promises, with no hang, no crash and no false success.
// The exact texts and report sequences are the business of the service, monitor
// and installer tests; this table is about breadth, one row per call and code.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/names.h"
#include "host/entry.h"
#include "monitor/monitor.h"
#include "tests/expected_texts.h"
#include "tests/process_fixture.h"

namespace {

// Codes the platform gives that the stand-in's header does not name.
const DWORD kErrorInvalidData = 13;
const DWORD kErrorServiceNotInExe = 1083;
const DWORD kErrorShutdownInProgress = 1115;
const DWORD kErrorSharingViolation = 32;
// Codes no call makes up by itself; the last one prints negative through %d.
const DWORD kArbitrary = 4242;
const DWORD kCustomerBit = 0x20001234;
const DWORD kHighBit = 0xC0001234;

// The check at start-up and the one a cycle later.
const std::string kTwoChecks = std::string(kRunning) + kRunning;

std::string unreadable_directory(DWORD code) {
  return "\nThe current directory could not be read (error " + std::to_string((int)code) +
         "), so the path to the .exe cannot be composed.\n";
}

// An install whose description and recovery actions could not be set.
std::string not_set(DWORD code) {
  return kInstalled + description_not_set(code) + recovery_not_set(code) +
         privileges_not_stated(code);
}
// An install whose folder and file could not be checked.
std::string unchecked(DWORD code) {
  return kInstalled + not_checked("folder", "C:\\nvx", code) + not_checked("folder", "C:\\", code) +
         not_checked("file", "C:\\nvx\\nvxcheck.exe", code) + kReplaceAdvice;
}

// What an event says for a code the system has no text for.
const char kNoText[] = "The system has no text for this error code.";

// --- Scenarios -------------------------------------------------------------------

enum class Run { kService, kInstall, kRemove };

struct Scenario {
  const char* name;
  Run run;
  DWORD norvaxis;                 // state of the watched service; 0: not installed
  bool seen;                      // window station visible
  std::function<void()> arrange;  // before the row's failure is armed
  std::vector<DWORD> controls;    // sent once the service runs, before any stop
};

void nothing() {}
std::function<void()> also_fail(const char* call, DWORD code, int skip = 0) {
  return [=] { standin_fail(call, code, skip, 1); };
}

const Scenario kStartStop{"StartStop", Run::kService, SERVICE_RUNNING, false, nothing, {}};
const Scenario kInterrogate{"Interrogate", Run::kService, SERVICE_RUNNING, false, nothing,
                            {SERVICE_CONTROL_INTERROGATE}};
const Scenario kPauseContinue{"PauseContinue", Run::kService, SERVICE_RUNNING, false,
                              nothing, {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE}};
const Scenario kNorvaxisStopped{"NorvaxisStopped", Run::kService, SERVICE_STOPPED, false,
                                nothing, {}};
// The installer's mutex left open by an idle Windows Installer service: a stopped
// "Norvaxis" is started, once the service has said it is idle.
const Scenario kInstallerIdle{"InstallerIdle", Run::kService, SERVICE_STOPPED, false,
                              [] {
                                standin_set_named_mutex("Global\\_MSIExecute", true);
                                standin_add_service("msiserver", SERVICE_RUNNING);
                                standin_set_controls_accepted(
                                    "msiserver", SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
                              },
                              {}};
const Scenario kNorvaxisMissing{"NorvaxisMissing", Run::kService, 0, false, nothing, {}};
const Scenario kSeen{"Seen", Run::kService, SERVICE_RUNNING, true, nothing, {}};
const Scenario kUnseen{"Unseen", Run::kService, SERVICE_RUNNING, false, nothing, {}};
const Scenario kSeenQueryFails{"SeenQueryFails", Run::kService, SERVICE_RUNNING, true,
                               also_fail("QueryServiceStatus", ERROR_ACCESS_DENIED), {}};
const Scenario kUnseenQueryFails{"UnseenQueryFails", Run::kService, SERVICE_RUNNING, false,
                                 also_fail("QueryServiceStatus", ERROR_ACCESS_DENIED), {}};
// The answer to the interrogation fails, so the service stops with that code.
const Scenario kReportFails{"ReportFails", Run::kService, SERVICE_RUNNING, false,
                            also_fail("SetServiceStatus", ERROR_INVALID_HANDLE, 3),
                            {SERVICE_CONTROL_INTERROGATE}};
// The stop control's signal fails, so the handler reports stopped itself.
const Scenario kStopRefused{"StopRefused", Run::kService, SERVICE_RUNNING, false,
                            also_fail("SetEvent", ERROR_INVALID_HANDLE), {}};
const Scenario kInstall{"Install", Run::kInstall, 0, false, [] { lock_down("C:\\nvx"); }, {}};
// The file open to the account that installs it, or to another user of the machine.
const char kAlice[] = "S-1-5-21-1004336348-1177238915-682003330-1002";
void grant_file_to(const char* sid) {
  lock_down("C:\\nvx");
  standin_add_account(kAlice, {"DESKTOP", "alice", SidTypeUser});
  standin_set_dacl("C:\\nvx\\nvxcheck.exe",
                   {{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, "S-1-5-18"},
                    {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, sid}});
}
const Scenario kInstallOpenToTheInstaller{
    "InstallOpenToTheInstaller", Run::kInstall, 0, false,
    [] { grant_file_to(kStandinInstallingAccount); }, {}};
const Scenario kInstallOpenToAUser{"InstallOpenToAUser", Run::kInstall, 0, false,
                                   [] { grant_file_to(kAlice); }, {}};
// Installed through a junction, C:\nvx to C:\real\nvx, all of it locked down.
const Scenario kInstallThroughALink{"InstallThroughALink", Run::kInstall, 0, false,
                                    [] {
                                      standin_add_link("C:\\nvx", "C:\\real\\nvx");
                                      standin_add_file("C:\\real\\nvx\\nvxcheck.exe");
                                      lock_down("C:\\nvx");
                                      lock_down("C:\\real");
                                    },
                                    {}};
std::string link_unchecked(DWORD code) {
  return kInstalled + not_checked("folder", "C:\\nvx", code) + kReplaceAdvice;
}
const Scenario kRemove{"Remove", Run::kRemove, 0, false,
                       [] { standin_add_service(kServiceName, SERVICE_STOPPED); }, {}};

// --- Outcomes --------------------------------------------------------------------

enum class Ending {
  kStopsWhenAsked,  // runs, answers the controls, lives a cycle, ends at the stop
  kEndsByItself,    // reports stopped without being asked
  kNoReport,        // ends without a single status report
  kUsage,           // prints the usage, as when no service manager is there
  kExplains,        // the installer: its explanation, and status 1
};

struct Outcome {
  explicit Outcome(Ending e) : ending(e) {}

  Ending ending;
  DWORD exit_code = 0;             // of the stopped report
  std::vector<DWORD> answers;      // states reported for the scenario's controls
  std::vector<std::string> event;  // strings of the one error event; empty: none
  std::string out;                 // standard output, exactly
  const char* box = nullptr;       // text of the one message box; null: none

  Outcome logs(DWORD code, const std::string& text) const {
    Outcome o = *this;
    o.event = {"Norvaxis Check Service error: " + std::to_string((int)code), text};
    return o;
  }
  Outcome shows(const char* text) const {
    Outcome o = *this;
    o.box = text;
    return o;
  }
};

Outcome stops_when_asked(const std::string& out = kTwoChecks,
                         std::vector<DWORD> answers = {}, DWORD exit_code = 0) {
  Outcome o(Ending::kStopsWhenAsked);
  o.out = out;
  o.answers = std::move(answers);
  o.exit_code = exit_code;
  return o;
}
Outcome ends_by_itself(DWORD exit_code) {
  Outcome o(Ending::kEndsByItself);
  o.exit_code = exit_code;
  return o;
}
Outcome no_report() { return Outcome(Ending::kNoReport); }
Outcome usage() { return Outcome(Ending::kUsage); }
Outcome explains(const std::string& out) {
  Outcome o(Ending::kExplains);
  o.out = out;
  return o;
}

const DWORD R = SERVICE_RUNNING, PA = SERVICE_PAUSED;

struct Row {
  const char* call;
  DWORD code;
  int skip;   // successful calls before the failure
  int times;  // failing calls; -1: all from then on
  const Scenario* scenario;
  Outcome outcome;
};

const Row kRows[] = {
    // The dispatcher connection, made by the service manager's start.
    {"StartServiceCtrlDispatcherA", ERROR_SERVICE_ALREADY_RUNNING, 0, 1, &kStartStop,
     usage().logs(ERROR_SERVICE_ALREADY_RUNNING, "StartServiceCtrlDispatcher failed.")},
    {"StartServiceCtrlDispatcherA", kArbitrary, 0, 1, &kStartStop,
     usage().logs(kArbitrary, "StartServiceCtrlDispatcher failed.")},
    // Without a handler no report can be made at all.
    {"RegisterServiceCtrlHandlerA", kErrorServiceNotInExe, 0, 1, &kStartStop, no_report()},
    {"RegisterServiceCtrlHandlerA", kCustomerBit, 0, 1, &kStartStop, no_report()},
    {"SetServiceStatus", kErrorInvalidData, 0, 1, &kStartStop,
     ends_by_itself(kErrorInvalidData).logs(kErrorInvalidData, "SetServiceStatus")},
    {"SetServiceStatus", kHighBit, 3, 1, &kInterrogate,
     ends_by_itself(kHighBit).logs(kHighBit, "SetServiceStatus")},
    // A stop event or monitor that cannot be made: logged, and stopped with the code.
    {"CreateEventA", ERROR_NOT_ENOUGH_MEMORY, 0, 1, &kStartStop,
     ends_by_itself(ERROR_NOT_ENOUGH_MEMORY).logs(ERROR_NOT_ENOUGH_MEMORY, "CreateEvent")},
    {"CreateEventA", kArbitrary, 1, 1, &kStartStop,
     ends_by_itself(kArbitrary).logs(kArbitrary, "CreateEvent")},
    {"CreateThread", ERROR_NOT_ENOUGH_MEMORY, 0, 1, &kStartStop,
     ends_by_itself(ERROR_NOT_ENOUGH_MEMORY).logs(ERROR_NOT_ENOUGH_MEMORY, "CreateThread")},
    {"CreateThread", kCustomerBit, 0, 1, &kStartStop,
     ends_by_itself(kCustomerBit).logs(kCustomerBit, "CreateThread")},
    // A refused stop signal: the handler reports stopped with the code itself.
    {"SetEvent", ERROR_INVALID_HANDLE, 0, 1, &kStartStop,
     stops_when_asked(kTwoChecks, {}, ERROR_INVALID_HANDLE).logs(ERROR_INVALID_HANDLE, "SetEvent")},
    // A gate that will not open: the service says paused, and the monitor is.
    {"SetEvent", kArbitrary, 0, 1, &kPauseContinue,
     stops_when_asked(kRunning, {PA, PA}).logs(kArbitrary, "SetEvent")},
    // A gate that will not close: the service says running, and the monitor is.
    {"ResetEvent", ERROR_INVALID_HANDLE, 0, 1, &kPauseContinue,
     stops_when_asked(kTwoChecks, {R, R}).logs(ERROR_INVALID_HANDLE, "ResetEvent")},
    {"ResetEvent", kHighBit, 0, 1, &kPauseContinue,
     stops_when_asked(kTwoChecks, {R, R}).logs(kHighBit, "ResetEvent")},
    // Every wait fails, the monitor's gate included: the stop wait is no stop request.
    {"WaitForSingleObject", ERROR_INVALID_HANDLE, 0, -1, &kStartStop,
     ends_by_itself(ERROR_INVALID_HANDLE).logs(ERROR_INVALID_HANDLE, "WaitForSingleObject")},
    {"WaitForSingleObject", kArbitrary, 0, -1, &kStartStop,
     ends_by_itself(kArbitrary).logs(kArbitrary, "WaitForSingleObject")},
    // Closing the stop event is the last step; its failure changes nothing.
    {"CloseHandle", ERROR_INVALID_HANDLE, 0, -1, &kStartStop, stops_when_asked()},
    {"CloseHandle", kArbitrary, 0, -1, &kPauseContinue, stops_when_asked(kTwoChecks, {PA, R})},
    // The event log failing loses the event, never the exit code it carries.
    {"RegisterEventSourceA", ERROR_ACCESS_DENIED, 0, -1, &kReportFails,
     ends_by_itself(ERROR_INVALID_HANDLE)},
    {"RegisterEventSourceA", kArbitrary, 0, -1, &kStopRefused,
     stops_when_asked(kTwoChecks, {}, ERROR_INVALID_HANDLE)},
    {"ReportEventA", RPC_S_SERVER_UNAVAILABLE, 0, -1, &kReportFails,
     ends_by_itself(ERROR_INVALID_HANDLE)},
    {"ReportEventA", kArbitrary, 0, -1, &kStopRefused,
     stops_when_asked(kTwoChecks, {}, ERROR_INVALID_HANDLE)},
    {"DeregisterEventSource", ERROR_INVALID_HANDLE, 0, -1, &kReportFails,
     ends_by_itself(ERROR_INVALID_HANDLE).logs(ERROR_INVALID_HANDLE, "SetServiceStatus")},
    {"DeregisterEventSource", kArbitrary, 0, -1, &kStopRefused,
     stops_when_asked(kTwoChecks, {}, ERROR_INVALID_HANDLE).logs(ERROR_INVALID_HANDLE, "SetEvent")},
    // The monitor's set-up: one line, and the next check tries again.
    {"OpenSCManagerA", kErrorShutdownInProgress, 0, 1, &kStartStop,
     stops_when_asked(std::string(kNoManager) + kRunning)},
    {"OpenSCManagerA", kArbitrary, 0, 1, &kPauseContinue,
     stops_when_asked(std::string(kNoManager) + kRunning, {PA, R})},
    {"OpenServiceA", ERROR_SERVICE_DOES_NOT_EXIST, 0, 1, &kStartStop,
     stops_when_asked(std::string(kNoNorvaxis) + kRunning)},
    {"OpenServiceA", kArbitrary, 0, 1, &kStartStop,
     stops_when_asked(std::string(kNoNorvaxis) + kRunning)},
    {"CloseServiceHandle", ERROR_INVALID_HANDLE, 0, -1, &kNorvaxisMissing,
     stops_when_asked(kNoNorvaxis)},
    {"CloseServiceHandle", kArbitrary, 0, -1, &kNorvaxisMissing, stops_when_asked(kNoNorvaxis)},
    // A handle that leads nowhere is opened again at the next check, with no box.
    {"QueryServiceStatus", ERROR_INVALID_HANDLE, 0, 1, &kSeen,
     stops_when_asked(std::string(kNoNorvaxis) + kRunning)},
    {"QueryServiceStatus", RPC_S_SERVER_UNAVAILABLE, 0, 1, &kUnseen,
     stops_when_asked(std::string(kNoNorvaxis) + kRunning)},
    // Any other failed check is shown, and the next cycle checks again.
    {"QueryServiceStatus", ERROR_ACCESS_DENIED, 0, 1, &kSeen,
     stops_when_asked(kRunning).shows("Access is denied.\r\n")},
    {"QueryServiceStatus", kHighBit, 0, 1, &kUnseen,
     stops_when_asked(kRunning).logs(kHighBit, kNoText)},
    // A refused start request is made again the next cycle, and then succeeds.
    {"StartServiceA", ERROR_SERVICE_ALREADY_RUNNING, 0, 1, &kNorvaxisStopped,
     stops_when_asked(std::string(kNotRunning) + kNotRunning)},
    {"StartServiceA", kArbitrary, 0, 1, &kNorvaxisStopped,
     stops_when_asked(std::string(kNotRunning) + kNotRunning)},
    // The look for an installation in progress: one that fails finds none, and the
    // stopped service is started; access denied means the mutex is there, and the
    // service is left stopped for it.
    {"OpenMutexA", ERROR_ACCESS_DENIED, 0, -1, &kNorvaxisStopped, stops_when_asked("")},
    {"OpenMutexA", kArbitrary, 0, -1, &kNorvaxisStopped,
     stops_when_asked(std::string(kNotRunning) + kRunning)},
    // The mutex found, the installer service is asked, after the watched service's own
    // open and query. One that cannot be opened or queried gives no clear answer, and
    // the mutex keeps the service stopped for that check; the next asks again. Its
    // handle not closed changes nothing.
    {"OpenServiceA", ERROR_ACCESS_DENIED, 1, 1, &kInstallerIdle, stops_when_asked(kNotRunning)},
    {"OpenServiceA", kHighBit, 1, 1, &kInstallerIdle, stops_when_asked(kNotRunning)},
    {"QueryServiceStatus", ERROR_ACCESS_DENIED, 1, 1, &kInstallerIdle,
     stops_when_asked(kNotRunning)},
    {"CloseServiceHandle", ERROR_INVALID_HANDLE, 0, 1, &kInstallerIdle,
     stops_when_asked(std::string(kNotRunning) + kRunning)},
    // Showing a failed check: without the system's text, the code stands in.
    {"FormatMessageA", ERROR_NOT_ENOUGH_MEMORY, 0, -1, &kSeenQueryFails,
     stops_when_asked(kRunning).shows("Unknown error 5")},
    {"FormatMessageA", kArbitrary, 0, -1, &kUnseenQueryFails,
     stops_when_asked(kRunning).logs(ERROR_ACCESS_DENIED, kNoText)},
    {"LocalFree", ERROR_INVALID_HANDLE, 0, -1, &kSeenQueryFails,
     stops_when_asked(kRunning).shows("Access is denied.\r\n")},
    {"LocalFree", kArbitrary, 0, -1, &kUnseenQueryFails,
     stops_when_asked(kRunning).logs(ERROR_ACCESS_DENIED, "Access is denied.")},
    // A box that cannot be shown is lost; the monitor goes on.
    {"MessageBoxA", ERROR_INVALID_WINDOW_HANDLE, 0, -1, &kSeenQueryFails, stops_when_asked(kRunning)},
    {"MessageBoxA", kArbitrary, 0, -1, &kSeenQueryFails, stops_when_asked(kRunning)},
    // A station that cannot be asked counts as unseen: an event, not a box.
    {"GetProcessWindowStation", ERROR_ACCESS_DENIED, 0, -1, &kSeenQueryFails,
     stops_when_asked(kRunning).logs(ERROR_ACCESS_DENIED, "Access is denied.")},
    {"GetProcessWindowStation", kArbitrary, 0, -1, &kSeenQueryFails,
     stops_when_asked(kRunning).logs(ERROR_ACCESS_DENIED, "Access is denied.")},
    {"GetUserObjectInformationA", ERROR_ACCESS_DENIED, 0, -1, &kSeenQueryFails,
     stops_when_asked(kRunning).logs(ERROR_ACCESS_DENIED, "Access is denied.")},
    {"GetUserObjectInformationA", kCustomerBit, 0, -1, &kSeenQueryFails,
     stops_when_asked(kRunning).logs(ERROR_ACCESS_DENIED, "Access is denied.")},

    // The watch waits for its service's stops where the platform can tell it of them;
    // where it cannot, or will not, the checks go on every cycle all the same.
    {"NotifyServiceStatusChangeW", ERROR_SERVICE_NOTIFY_CLIENT_LAGGING, 0, -1, &kStartStop,
     stops_when_asked()},
    {"NotifyServiceStatusChangeW", ERROR_PROC_NOT_FOUND, 0, -1, &kNorvaxisStopped,
     stops_when_asked(std::string(kNotRunning) + kRunning)},
    {"NotifyServiceStatusChangeW", kArbitrary, 0, -1, &kStartStop, stops_when_asked()},
    {"WaitForSingleObjectEx", ERROR_INVALID_HANDLE, 0, -1, &kStartStop, stops_when_asked()},
    {"WaitForSingleObjectEx", kHighBit, 0, -1, &kPauseContinue,
     stops_when_asked(kTwoChecks, {PA, R})},
    // A session that cannot be asked for is no reason to show a box or to stop.
    {"ProcessIdToSessionId", ERROR_ACCESS_DENIED, 0, -1, &kUnseenQueryFails,
     stops_when_asked(kRunning).logs(ERROR_ACCESS_DENIED, "Access is denied.")},
    {"ProcessIdToSessionId", kCustomerBit, 0, -1, &kStartStop, stops_when_asked()},

    // The installer.
    {"GetCurrentDirectoryA", ERROR_NOT_ENOUGH_MEMORY, 0, -1, &kInstall,
     explains(unreadable_directory(ERROR_NOT_ENOUGH_MEMORY))},
    {"GetCurrentDirectoryA", kHighBit, 0, -1, &kInstall, explains(unreadable_directory(kHighBit))},
    {"GetDriveTypeA", ERROR_ACCESS_DENIED, 0, -1, &kInstall, explains(kDrive)},
    {"GetDriveTypeA", kArbitrary, 0, -1, &kInstall, explains(kDrive)},
    // A link, or where it leads, that cannot be read is named for checking by hand.
    {"GetFileAttributesA", ERROR_ACCESS_DENIED, 0, -1, &kInstall,
     explains(kInstalled + not_checked("folder", "C:\\nvx", ERROR_ACCESS_DENIED) +
              not_checked("file", "C:\\nvx\\nvxcheck.exe", ERROR_ACCESS_DENIED) + kReplaceAdvice)},
    {"GetFileAttributesA", kArbitrary, 0, -1, &kInstall,
     explains(kInstalled + not_checked("folder", "C:\\nvx", kArbitrary) +
              not_checked("file", "C:\\nvx\\nvxcheck.exe", kArbitrary) + kReplaceAdvice)},
    {"GetSecurityInfo", ERROR_ACCESS_DENIED, 0, -1, &kInstallThroughALink,
     explains(link_unchecked(ERROR_ACCESS_DENIED))},
    {"GetSecurityInfo", kHighBit, 0, -1, &kInstallThroughALink, explains(link_unchecked(kHighBit))},
    {"GetFinalPathNameByHandleA", ERROR_PROC_NOT_FOUND, 0, -1, &kInstallThroughALink,
     explains(link_unchecked(ERROR_PROC_NOT_FOUND))},
    {"GetFinalPathNameByHandleA", kCustomerBit, 0, -1, &kInstallThroughALink,
     explains(link_unchecked(kCustomerBit))},
    {"CreateFileA", kErrorSharingViolation, 1, -1, &kInstallThroughALink,
     explains(link_unchecked(kErrorSharingViolation))},
    // A drive that cannot be asked what it stands for is taken for the disk it says.
    {"QueryDosDeviceA", ERROR_INSUFFICIENT_BUFFER, 0, -1, &kInstall, explains(kInstalled)},
    {"QueryDosDeviceA", kArbitrary, 0, -1, &kInstall, explains(kInstalled)},
    {"CreateFileA", ERROR_ACCESS_DENIED, 0, -1, &kInstall, explains(kFile)},
    {"CreateFileA", kArbitrary, 0, -1, &kInstall, explains(kFile)},
    {"CloseHandle", ERROR_INVALID_HANDLE, 0, -1, &kInstall, explains(kInstalled)},
    {"OpenSCManagerA", kArbitrary, 0, -1, &kInstall,
     explains(installer_report(kArbitrary, "OpenSCManager"))},
    {"OpenSCManagerA", RPC_S_SERVER_UNAVAILABLE, 0, -1, &kRemove,
     explains(installer_report(RPC_S_SERVER_UNAVAILABLE, "OpenSCManager"))},
    {"CreateServiceA", ERROR_SERVICE_EXISTS, 0, -1, &kInstall, explains(kExists)},
    {"CreateServiceA", ERROR_SERVICE_MARKED_FOR_DELETE, 0, -1, &kInstall,
     explains(installer_report(ERROR_SERVICE_MARKED_FOR_DELETE, "CreateService"))},
    {"CreateServiceA", kCustomerBit, 0, -1, &kInstall,
     explains(installer_report(kCustomerBit, "CreateService"))},
    {"EnumServicesStatusA", ERROR_INVALID_HANDLE, 0, -1, &kRemove,
     explains(installer_report(ERROR_INVALID_HANDLE, "EnumServicesStatus"))},
    {"EnumServicesStatusA", kArbitrary, 0, -1, &kRemove,
     explains(installer_report(kArbitrary, "EnumServicesStatus"))},
    {"OpenServiceA", ERROR_SERVICE_DOES_NOT_EXIST, 0, -1, &kRemove, explains(kNotInstalled)},
    {"OpenServiceA", kHighBit, 0, -1, &kRemove, explains(installer_report(kHighBit, "OpenService"))},
    {"DeleteService", ERROR_INVALID_HANDLE, 0, -1, &kRemove,
     explains(installer_report(ERROR_INVALID_HANDLE, "DeleteService"))},
    {"DeleteService", kArbitrary, 0, -1, &kRemove,
     explains(installer_report(kArbitrary, "DeleteService"))},
    // What is set and checked once the entry is made: a line each, and the entry stands.
    {"ChangeServiceConfig2A", ERROR_ACCESS_DENIED, 0, -1, &kInstall,
     explains(not_set(ERROR_ACCESS_DENIED))},
    {"ChangeServiceConfig2A", kArbitrary, 0, -1, &kInstall, explains(not_set(kArbitrary))},
    // The required privileges alone, as Windows before Vista refuses them.
    {"ChangeServiceConfig2A", ERROR_INVALID_LEVEL, 3, -1, &kInstall,
     explains(kInstalled + privileges_not_stated(ERROR_INVALID_LEVEL))},
    {"GetNamedSecurityInfoA", ERROR_ACCESS_DENIED, 0, -1, &kInstall,
     explains(unchecked(ERROR_ACCESS_DENIED))},
    {"GetNamedSecurityInfoA", kHighBit, 0, -1, &kInstall, explains(unchecked(kHighBit))},
    {"GetAce", ERROR_INVALID_PARAMETER, 0, -1, &kInstall,
     explains(unchecked(ERROR_INVALID_PARAMETER))},
    {"GetAce", kCustomerBit, 0, -1, &kInstall, explains(unchecked(kCustomerBit))},
    // Who runs the installer unknown, its own entries are counted as anyone's; a name
    // unknown, the account is named by its SID.
    {"OpenProcessToken", ERROR_ACCESS_DENIED, 0, -1, &kInstallOpenToTheInstaller,
     explains(kInstalled + can_change("DESKTOP\\admin", "file", "C:\\nvx\\nvxcheck.exe") +
              kReplaceAdvice)},
    {"OpenProcessToken", kArbitrary, 0, -1, &kInstall, explains(kInstalled)},
    {"GetTokenInformation", ERROR_INSUFFICIENT_BUFFER, 0, -1, &kInstallOpenToTheInstaller,
     explains(kInstalled + can_change("DESKTOP\\admin", "file", "C:\\nvx\\nvxcheck.exe") +
              kReplaceAdvice)},
    {"GetTokenInformation", kHighBit, 0, -1, &kInstall, explains(kInstalled)},
    {"LookupAccountSidA", ERROR_NONE_MAPPED, 0, -1, &kInstallOpenToAUser,
     explains(kInstalled + can_change(kAlice, "file", "C:\\nvx\\nvxcheck.exe") + kReplaceAdvice)},
    {"LookupAccountSidA", kCustomerBit, 0, -1, &kInstallOpenToAUser,
     explains(kInstalled + can_change(kAlice, "file", "C:\\nvx\\nvxcheck.exe") + kReplaceAdvice)},
    // Closing the handles is the installer's last step; the entry is made or gone.
    {"CloseServiceHandle", ERROR_INVALID_HANDLE, 0, -1, &kInstall, explains(kInstalled)},
    {"CloseServiceHandle", kArbitrary, 0, -1, &kRemove, explains(kDeleted)},
    // The event source after the entry: one more line, and the entry stays made or gone.
    {"RegCreateKeyExA", ERROR_ACCESS_DENIED, 0, -1, &kInstall,
     explains(kInstalled + source_key_not_created(ERROR_ACCESS_DENIED))},
    {"RegCreateKeyExA", kArbitrary, 0, -1, &kInstall,
     explains(kInstalled + source_key_not_created(kArbitrary))},
    {"RegSetValueExA", ERROR_ACCESS_DENIED, 0, -1, &kInstall,
     explains(kInstalled + source_value_not_set(ERROR_ACCESS_DENIED, "EventMessageFile"))},
    {"RegSetValueExA", kHighBit, 1, -1, &kInstall,
     explains(kInstalled + source_value_not_set(kHighBit, "TypesSupported"))},
    {"RegCloseKey", ERROR_INVALID_HANDLE, 0, -1, &kInstall, explains(kInstalled)},
    {"RegCloseKey", kArbitrary, 0, -1, &kInstall, explains(kInstalled)},
    // A source that was never registered is no failure to remove it.
    {"RegDeleteKeyA", ERROR_FILE_NOT_FOUND, 0, -1, &kRemove, explains(kDeleted)},
    {"RegDeleteKeyA", ERROR_ACCESS_DENIED, 0, -1, &kRemove,
     explains(kDeleted + source_not_removed(ERROR_ACCESS_DENIED))},
    {"RegDeleteKeyA", kCustomerBit, 0, -1, &kRemove,
     explains(kDeleted + source_not_removed(kCustomerBit))},
};

// A call the stand-in can fail with no row here would never be failed under the
// product; each call needs a row with a code the platform gives for it and one with a
// code it never gives.
TEST(FailureTable, FailsEveryFailableCallWithBothKindsOfCode) {
  for (const std::string& call : standin_failable_calls()) {
    bool given = false, never_given = false;
    for (const Row& row : kRows) {
      if (call != row.call) continue;
      bool made_up = row.code == kArbitrary || row.code == kCustomerBit || row.code == kHighBit;
      (made_up ? never_given : given) = true;
    }
    EXPECT_TRUE(given || never_given) << "no row fails " << call;
    if (given || never_given) {
      EXPECT_TRUE(given) << call << " is failed only with codes the platform never gives";
      EXPECT_TRUE(never_given) << call << " is failed only with codes the platform gives";
    }
  }
}

// --- Running a row ---------------------------------------------------------------

class FailureTableTest : public ProcessTest, public ::testing::WithParamInterface<Row> {
 protected:
  void arrange(const Scenario& s) {
    if (s.norvaxis != 0) standin_add_service(kWatchedServiceName, s.norvaxis);
    standin_set_window_station_visible(s.seen);
    standin_set_current_directory("C:\\nvx");
    standin_add_file("C:\\nvx\\nvxcheck.exe");
    s.arrange();
  }

  // Starts the service as the service manager does and drives it as far as the
  // outcome allows; returns the status of the process's main.
  int run_service(const Scenario& s, const Outcome& expected) {
    standin_set_started_by_scm(true);
    standin_start_main(nvxcheck_main, {"nvxcheck"});
    bool asked = expected.ending == Ending::kStopsWhenAsked;
    if (asked || !s.controls.empty()) {
      EXPECT_TRUE(standin_wait_reported_state(SERVICE_RUNNING));
      EXPECT_TRUE(standin_wait_quiet());
      for (DWORD control : s.controls) EXPECT_TRUE(standin_send_control(control)) << control;
    }
    if (asked) {
      advance(kCheckCycleMs);
      EXPECT_TRUE(standin_send_control(SERVICE_CONTROL_STOP));
    }
    int status = -1;
    EXPECT_TRUE(standin_wait_main_exit(&status));
    return status;
  }

  void check_reports(const Outcome& expected) {
    std::vector<std::vector<DWORD>> reports = report_tuples();
    const DWORD kAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
    switch (expected.ending) {
      case Ending::kStopsWhenAsked: {
        ASSERT_EQ(reports.size(), 3 + expected.answers.size() + 2);
        EXPECT_EQ(reports[2], tuple(SERVICE_RUNNING, 0, 0, 0, kAccepted));
        for (size_t i = 0; i < expected.answers.size(); ++i) {
          EXPECT_EQ(reports[3 + i], tuple(expected.answers[i], 0, 0, 0, kAccepted)) << i;
        }
        EXPECT_EQ(reports[reports.size() - 2], tuple(SERVICE_STOP_PENDING, 0, 1, 3000, kAccepted));
        EXPECT_EQ(reports.back(), tuple(SERVICE_STOPPED, expected.exit_code, 0, 0, kAccepted));
        break;
      }
      case Ending::kEndsByItself:
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), tuple(SERVICE_STOPPED, expected.exit_code, 0, 0, kAccepted));
        break;
      default:
        EXPECT_TRUE(reports.empty());
    }
  }

  void check_log(const Row& row) {
    const Outcome& expected = row.outcome;
    std::vector<StandinEvent> events = error_events();
    if (expected.event.empty()) {
      EXPECT_TRUE(events.empty()) << events[0].strings[1];
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].source, kServiceName);
      EXPECT_EQ(events[0].type, EVENTLOG_ERROR_TYPE);
      EXPECT_EQ(events[0].strings, expected.event);
    }
    std::vector<StandinMessageBox> boxes = standin_message_boxes();
    if (expected.box == nullptr) {
      EXPECT_TRUE(boxes.empty()) << boxes[0].text;
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, expected.box);
    }
    // A source is left open only where closing it is the failing call, or where the
    // service's end cannot wait for the monitor (its wait is the failing call): the
    // process then ends with the monitor perhaps amid the record of the watch's
    // beginning, and the system closes what the process held.
    if (std::string(row.call) == "WaitForSingleObject") {
      EXPECT_LE(standin_open_event_sources(), 1);
    } else if (std::string(row.call) != "DeregisterEventSource") {
      EXPECT_EQ(standin_open_event_sources(), 0);
    }
  }
};

TEST_P(FailureTableTest, EndsAsPromised) {
  const Row& row = GetParam();
  const Scenario& s = *row.scenario;
  const Outcome& expected = row.outcome;
  arrange(s);
  standin_fail(row.call, row.code, row.skip, row.times);
  system_texts_may_stay_ = std::string(row.call) == "LocalFree";

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int status = -1;
  if (s.run == Run::kService) {
    status = run_service(s, expected);
  } else {
    status = run_main({"nvxcheck", s.run == Run::kInstall ? "-install" : "-remove"});
  }
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = without_line_numbers(testing::internal::GetCapturedStdout());

  EXPECT_EQ(status, expected.ending == Ending::kExplains ? 1 : 0);
  EXPECT_EQ(err, expected.ending == Ending::kUsage ? kUsage : "");
  // Whether the monitor checked before the service ended by itself is a race.
  if (expected.ending != Ending::kEndsByItself) {
    EXPECT_EQ(out, expected.out);
  }
  check_reports(expected);
  check_log(row);
  EXPECT_EQ(standin_stale_handle_uses(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FailureTableTest, ::testing::ValuesIn(kRows),
    [](const ::testing::TestParamInfo<Row>& info) {
      return std::string(info.param.call) + "_" + std::to_string(info.param.code) + "_" +
             info.param.scenario->name;
    });

}  // namespace
