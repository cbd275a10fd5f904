// The check after an install that no one but the machine's administrators can change
// the executable the service manager runs as LocalSystem, or any folder on its path.
#ifndef NVXCHECK_INSTALLER_PERMISSION_CHECK_H_
#define NVXCHECK_INSTALLER_PERMISSION_CHECK_H_

// Reads the owners and DACLs of the folder of `path`, of every folder above it up to
// the drive's root, and of the file at `path`, and prints a warning naming each one
// that someone other than the machine's administrators (Administrators, SYSTEM,
// TrustedInstaller) owns, or may change: on the file and its folder write, append,
// delete, delete children, change permissions or take ownership; on a folder further
// up delete, delete children, change permissions or take ownership. The account that
// runs this is such a one too (its unelevated programs carry its SID), with a warning
// that says so. Also for one that has no DACL or cannot be read. Where a folder of
// the path or the file is a junction or symbolic link, also the link itself and the
// folders above where it leads, up to that drive's root. Then, after any warning, what
// to do about it, and what to do about the account that runs this when it was named.
// Prints nothing otherwise. `path` is a full path ("C:\dir\name.exe").
void warn_if_replaceable(const char* path);

#endif  // NVXCHECK_INSTALLER_PERMISSION_CHECK_H_
