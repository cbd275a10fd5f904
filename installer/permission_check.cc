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

// Prints the warning for the `kind` ("folder" or "file") at `path`, if one is due;
// returns whether it printed one.
bool warn_about(const char* kind, const char* path) {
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
      } else if (granted & kReplaceRights) {
        printf("\nWarning: %s can change the %s %s, and so run code as LocalSystem.",
               kBroadGroups[g].name, kind, path);
        warned = true;
      }
    }
  }
  LocalFree(descriptor);
  return warned;
}

}  // namespace

void warn_if_replaceable(const char* path) {
  // The folder: everything before the last backslash, the one after a drive letter
  // kept, so that "C:\x.exe" is in "C:\", not in the current folder of drive C.
  char folder[kInstallPathSize];
  const char* last = strrchr(path, '\\');
  size_t length = last == NULL ? 0 : (size_t)(last - path);
  if (length <= 2) length = 3;
  if (length > strlen(path)) length = strlen(path);
  if (length >= sizeof folder) length = sizeof folder - 1;
  memcpy(folder, path, length);
  folder[length] = '\0';

  bool warned = warn_about("folder", folder);
  if (warn_about("file", path)) warned = true;
  if (warned) {
    printf("\n  Move the executable under Program Files and install from there, or take the"
           " rights");
    printf("\n  to change the folder and the file away from groups such as Everyone and"
           " Users.");
  }
}
