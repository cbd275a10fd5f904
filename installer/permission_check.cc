#include "installer/permission_check.h"

#include <stdio.h>
#include <string.h>

#include "installer/service_installer.h"
#include "platform/win32_api.h"

namespace {

// Rights that let their holder replace what the service manager runs as LocalSystem:
// write or append data (in a folder: add a file or a subfolder), delete, delete what
// a folder holds, change the permissions, take ownership. Full control holds them all.
const DWORD kReplaceRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;
// Rights on a folder further up that let their holder rebuild the path around an
// executable of his own while nvxcheck is not running: delete or rename the folder
// (DELETE on it, or delete-child on the folder above, checked there), change its
// permissions, take ownership. Adding files or folders beside the path changes
// nothing on it, and every user may add folders to C:\.
const DWORD kPathRights = DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER;

// A well-known SID of the NT or the world authority, by its sub-authorities.
struct BroadGroup {
  const char* name;  // as the security editor shows it
  BYTE authority;    // the last byte of the 48-bit identifier authority
  BYTE count;
  DWORD sub[2];
};

// Groups that take in people who are not administrators. Everyone comes first: every
// other group's members are in it too, so its entries count for each of them.
const BroadGroup kBroadGroups[] = {
    {"Everyone", 1, 1, {0, 0}},                // S-1-1-0
    {"Authenticated Users", 5, 1, {11, 0}},    // S-1-5-11
    {"Users", 5, 2, {32, 545}},                // S-1-5-32-545
    {"INTERACTIVE", 5, 1, {4, 0}},             // S-1-5-4
    {"Guests", 5, 2, {32, 546}},               // S-1-5-32-546
    {"ANONYMOUS LOGON", 5, 1, {7, 0}},         // S-1-5-7
};
const size_t kGroupCount = sizeof kBroadGroups / sizeof kBroadGroups[0];
const size_t kEveryone = 0;

// Where an allowed or denied entry's SID starts, after its header and mask; and the
// bytes of a SID before its sub-authorities.
const size_t kAceSidOffset = 8;
const size_t kSidHeader = 8;

// Whether the SID at `sid`, which may take `room` bytes, is that of `group`. A SID is
// laid out as a revision, the number of sub-authorities, the six bytes of the
// authority (most significant first), then the sub-authorities.
bool is_group(const BYTE* sid, size_t room, const BroadGroup& group) {
  if (room < kSidHeader + 4u * group.count) return false;
  if (sid[0] != 1 || sid[1] != group.count) return false;
  for (int i = 0; i < 5; ++i) {
    if (sid[2 + i] != 0) return false;
  }
  if (sid[7] != group.authority) return false;
  for (BYTE i = 0; i < group.count; ++i) {
    DWORD sub;
    memcpy(&sub, sid + kSidHeader + 4u * i, sizeof sub);
    if (sub != group.sub[i]) return false;
  }
  return true;
}

// The file rights that generic rights in an entry stand for.
DWORD mapped(DWORD mask) {
  DWORD rights = mask & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (mask & GENERIC_READ) rights |= FILE_GENERIC_READ;
  if (mask & GENERIC_WRITE) rights |= FILE_GENERIC_WRITE;
  if (mask & GENERIC_EXECUTE) rights |= FILE_GENERIC_EXECUTE;
  if (mask & GENERIC_ALL) rights |= FILE_ALL_ACCESS;
  return rights;
}

// The rights a member of `group` gets from `dacl`, decided as Windows decides them:
// entries in order, those that apply to the object itself (not inherit-only; an
// inherited one applies), for the group or for Everyone; the first entry that names
// a right allows or denies it for good. False, with the error, when an entry cannot
// be read.
bool rights_of(PACL dacl, const BroadGroup& group, DWORD* granted, DWORD* error) {
  DWORD decided = 0;
  *granted = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    LPVOID entry = NULL;
    if (!GetAce(dacl, i, &entry)) {
      *error = GetLastError();
      return false;
    }
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) {
      continue;
    }
    if (header->AceSize < kAceSidOffset) continue;
    // Allowed and denied entries share one layout.
    const ACCESS_ALLOWED_ACE* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    const BYTE* sid = reinterpret_cast<const BYTE*>(&ace->SidStart);
    size_t room = header->AceSize - kAceSidOffset;
    if (!is_group(sid, room, group) && !is_group(sid, room, kBroadGroups[kEveryone])) continue;
    DWORD rights = mapped(ace->Mask) & ~decided;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) *granted |= rights;
    decided |= rights;
  }
  return true;
}

void print_unchecked(const char* kind, const char* path, DWORD error) {
  printf("\nWarning: who can change the %s %s could not be checked (error %d).", kind, path,
         (int)error);
}

// Prints the warning for the `kind` ("folder" or "file") at `path` when a broad group
// holds any of `rights` there, or when it has no DACL or cannot be read; returns
// whether it printed one.
bool warn_about(const char* kind, const char* path, DWORD rights) {
  PACL dacl = NULL;
  PSECURITY_DESCRIPTOR descriptor = NULL;
  DWORD error = GetNamedSecurityInfoA(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL,
                                      NULL, &dacl, NULL, &descriptor);
  if (error != ERROR_SUCCESS) {
    print_unchecked(kind, path, error);
    return true;
  }
  bool warned = true;
  if (dacl == NULL) {
    printf("\nWarning: the %s %s has no access list, so everyone can change it and run code"
           " as LocalSystem.",
           kind, path);
  } else {
    warned = false;
    for (size_t g = 0; g < kGroupCount && !warned; ++g) {
      DWORD granted = 0;
      if (!rights_of(dacl, kBroadGroups[g], &granted, &error)) {
        print_unchecked(kind, path, error);
        warned = true;
      } else if (granted & rights) {
        printf("\nWarning: %s can change the %s %s, and so run code as LocalSystem.",
               kBroadGroups[g].name, kind, path);
        warned = true;
      }
    }
  }
  LocalFree(descriptor);
  return warned;
}

// Length of "C:\", the root every folder of the path is below.
const size_t kRootLength = 3;

// Cuts `folder` back to the folder that holds it; false when it is the root already.
bool go_up(char* folder, size_t* length) {
  if (*length <= kRootLength) return false;
  while (*length > kRootLength && folder[*length - 1] != '\\') --*length;
  if (*length > kRootLength) --*length;
  folder[*length] = '\0';
  return true;
}

// Writes to `folder` (kInstallPathSize bytes) the folder that holds the file at
// `path` ("C:\dir\name.exe"), its parts resolved as Windows resolves them: "." and
// empty parts dropped, ".." taking the part before it away, so that every folder
// named is one the path really goes through. Returns its length.
size_t folder_of(const char* path, char* folder) {
  size_t length = strlen(path) < kRootLength ? strlen(path) : kRootLength;
  memcpy(folder, path, length);
  folder[length] = '\0';
  const char* name = strrchr(path, '\\');
  for (const char* part = path + length; name != NULL && part < name;) {
    const char* end = strchr(part, '\\');
    size_t size = (size_t)(end - part);
    if (size == 2 && part[0] == '.' && part[1] == '.') {
      go_up(folder, &length);
    } else if (size > 0 && !(size == 1 && part[0] == '.') &&
               length + 1 + size < kInstallPathSize) {
      if (length > kRootLength) folder[length++] = '\\';
      memcpy(folder + length, part, size);
      length += size;
      folder[length] = '\0';
    }
    part = end + 1;
  }
  return length;
}

}  // namespace

void warn_if_replaceable(const char* path) {
  // The executable's folder, then each one above it up to the drive's root: whoever
  // can change any of them can put another program where the service's path leads.
  char folder[kInstallPathSize];
  size_t length = folder_of(path, folder);
  bool warned = false;
  DWORD rights = kReplaceRights;
  do {
    if (warn_about("folder", folder, rights)) warned = true;
    rights = kPathRights;
  } while (go_up(folder, &length));
  if (warn_about("file", path, kReplaceRights)) warned = true;
  if (warned) {
    printf("\n  To fix it, take those rights away from the groups named (inherited entries"
           " too), or");
    printf("\n  run \"nvxcheck -remove\", move the executable under Program Files and install"
           " it from");
    printf("\n  there: \"nvxcheck -install\" in a command prompt, \".\\nvxcheck -install\" in"
           " PowerShell.");
  }
}
