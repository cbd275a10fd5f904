// The check after an install that no broad group (Everyone, Users, ...) can change
// the executable the service manager runs as LocalSystem, or the folder it is in.
#ifndef NVXCHECK_INSTALLER_PERMISSION_CHECK_H_
#define NVXCHECK_INSTALLER_PERMISSION_CHECK_H_

// Reads the DACLs of the folder of `path` and of the file at `path` and prints a
// warning for each one that lets a broad group write, append, delete, delete
// children, change permissions or take ownership, that has no DACL, or that cannot
// be read; then, after any warning, what to do about it. Prints nothing otherwise.
// `path` is a full path ("C:\dir\name.exe").
void warn_if_replaceable(const char* path);

#endif  // NVXCHECK_INSTALLER_PERMISSION_CHECK_H_
