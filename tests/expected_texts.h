// The texts nvxcheck prints, as its users see them, shared by the tests that check
// them: the usage text, the monitor's lines and every outcome of the installer.
#ifndef NVXCHECK_TESTS_EXPECTED_TEXTS_H_
#define NVXCHECK_TESTS_EXPECTED_TEXTS_H_

#include <regex>
#include <string>

#include "common/version.h"

inline constexpr char kUsage[] =
    "\nNorvaxis Check " NVX_VERSION " - keeps the Norvaxis service running\n"
    "   Run by the Service Control Manager as the Norvaxis Check service.\n\n"
    "Usage: \n\n nvxcheck [-install] || [-remove] \n"
    "  -install   Create service entry for Norvaxis Check\n"
    "  -remove    Remove service entry for Norvaxis Check\n";

inline constexpr char kRunning[] = "\n\tNorvaxis: Started\n";
inline constexpr char kNotRunning[] =
    "\n\t Norvaxis is NOT currently running.  Starting the Service.\n";
inline constexpr char kNoManager[] = "\n Could not connect to Service Manager\n";
inline constexpr char kNoNorvaxis[] = "\n Could not connect to Norvaxis Service \n";

inline constexpr char kDenied[] =
    "\nYou aren't authorized to do this - please see your system Administrator";
inline constexpr char kDrive[] =
    "\nThe fully qualified path name to the .exe must be given, and"
    "\n  the drive letter must be for a fixed disk (e.g., not a net drive)\n";
inline constexpr char kRoot[] =
    "\nThe fully qualified path name to the .exe must be given, and"
    "\n  the root directory where the .exe is specified to be must exist, and"
    "\n  the drive letter must be for a fixed disk (e.g., not a net drive)\n";
inline constexpr char kFile[] =
    "\nThe fully qualified path name to the .exe must be given, and"
    "\n  the file must exist, and"
    "\n  the drive letter must be for a fixed disk (e.g., not a net drive)\n";
inline constexpr char kInstalled[] =
    "\nNorvaxis Check installed as a service.\n"
    "\n  Please check Services applet to verify the Norvaxis"
    "\n  Check service starts automatically and has the"
    "\n  correct login profile.";
inline constexpr char kExists[] =
    "\nThe Norvaxis Check service is already installed"
    "\nRemove it first if you need to re-install a new version\n";
inline constexpr char kActive[] =
    "\nThe Norvaxis Check service cannot be removed until it has been stopped."
    "\nTo stop the Norvaxis Check service, use the Stop button in the Control"
    "\n  Panel Services applet\n";
inline constexpr char kNotInstalled[] =
    "\nNorvaxis Check is not installed, so cannot be removed\n";
inline constexpr char kDeleted[] = "\nDeleteService SUCCESS\n";

// The description "-install" gives the entry, for the Services applet.
inline constexpr char kDescription[] =
    "Keeps the Norvaxis service running: checks it every 15 seconds and starts it whenever it"
    " is not running.";

// Lines that may follow kInstalled: first the parts of the entry that could not be
// set, then a warning for each folder of the path, from the executable's up to the
// root, and for the file, that broad groups can change (or whose rights cannot be
// told), and after any warning what to do.
inline std::string description_not_set(unsigned long code) {
  return "\nThe description for the Services applet could not be set (error " +
         std::to_string((int)code) + ").";
}
inline std::string recovery_not_set(unsigned long code) {
  return "\nThe recovery actions could not be set (error " + std::to_string((int)code) +
         "); set them on the Recovery tab of the service in the Services applet.";
}
// When the restarts are set but the platform refused the part for stops with an
// error code (Wine: 87; Windows before Vista: 124).
inline std::string error_stops_not_enabled(unsigned long code) {
  return "\nRestarts after a crash are set, but the restart after a stop with an error could"
         " not be enabled (error " +
         std::to_string((int)code) + ").";
}
// When the platform refused the list of required privileges (Wine: 87; Windows before
// Vista: 124): the install stands, and nvxcheck keeps all of LocalSystem's privileges.
inline std::string privileges_not_stated(unsigned long code) {
  return "\nThe privileges nvxcheck needs could not be stated (error " + std::to_string((int)code) +
         "); it runs with all of LocalSystem's privileges.";
}
// The lines the packages' custom action leaves in the package's log, after the
// service's name and ": "; the lines of what could not be set are those of "-install",
// without their leading line break.
inline constexpr char kPackageSettingsSet[] =
    "The description and the recovery actions are set, as \"-install\" sets them.";
inline constexpr char kPackagePrivilegesStated[] =
    "The required privileges are stated (SeChangeNotifyPrivilege alone), as \"-install\" states"
    " them.";
inline std::string package_not_opened(const std::string& what, unsigned long code) {
  return what + " could not be opened (error " + std::to_string((int)code) +
         "), so the description and the recovery actions are not set.";
}
inline std::string can_change(const std::string& group, const std::string& kind,
                              const std::string& path) {
  return "\nWarning: " + group + " can change the " + kind + " " + path +
         ", and so run code as LocalSystem.";
}
// The same for the account that runs "-install", which says why it counts.
inline std::string installer_can_change(const std::string& account, const std::string& kind,
                                        const std::string& path) {
  return "\nWarning: " + account + ", the account that runs this install, can change the " + kind +
         " " + path +
         ", so any unelevated process of that account can replace what runs as LocalSystem.";
}
inline std::string no_access_list(const std::string& kind, const std::string& path) {
  return "\nWarning: the " + kind + " " + path +
         " has no access list, so everyone can change it and run code as LocalSystem.";
}
inline std::string not_checked(const std::string& kind, const std::string& path,
                               unsigned long code) {
  return "\nWarning: who can change the " + kind + " " + path + " could not be checked (error " +
         std::to_string((int)code) + ").";
}
inline constexpr char kReplaceAdvice[] =
    "\n  To fix it, take those rights away from the groups named (inherited entries too), or"
    "\n  run \"nvxcheck -remove\", move the executable under Program Files and install it from"
    "\n  there: \"nvxcheck -install\" in a command prompt, \".\\nvxcheck -install\" in PowerShell.";
// After kReplaceAdvice when the account that runs "-install" was named.
inline constexpr char kInstallingAccountAdvice[] =
    "\n  For the account that runs this install: make Administrators the owner (takeown /a /f PATH)"
    "\n  and remove that account's entries (icacls PATH /remove:g ACCOUNT), or copy the executable"
    "\n  into a folder an elevated administrator made; a moved file keeps its owner.";

// The key of the event source "Norvaxis Check" below HKEY_LOCAL_MACHINE.
inline constexpr char kSourceKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Norvaxis Check";

// The line after the installed entry's lines when the event source's key cannot be
// created or opened, and when its value `name` cannot be set.
inline std::string source_key_not_created(unsigned long code) {
  return "\nThe event source could not be registered: error " + std::to_string((int)code) +
         " when creating the key HKLM\\" + kSourceKey;
}
inline std::string source_value_not_set(unsigned long code, const char* name) {
  return "\nThe event source could not be registered: error " + std::to_string((int)code) +
         " when setting the value " + name;
}
// The line after "DeleteService SUCCESS" when the event source's key stays.
inline std::string source_not_removed(unsigned long code) {
  return "\nThe event source could not be removed: error " + std::to_string((int)code) +
         " when deleting the key HKLM\\" + kSourceKey + "\n";
}

// The installer's report of an unexpected error, its line number left out.
inline std::string installer_report(unsigned long code, const char* operation) {
  return "\ninstaller/service_installer.cc: Error " + std::to_string((int)code) + " from " +
         operation + " on line #";
}

// Line numbers move with every edit of the installer; the rest is exact.
inline std::string without_line_numbers(const std::string& text) {
  return std::regex_replace(text, std::regex("on line [0-9]+"), "on line #");
}

#endif  // NVXCHECK_TESTS_EXPECTED_TEXTS_H_
