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

// A well-known SID, by its authority and sub-authorities.
struct KnownSid {
  const char* name;  // as the security editor shows it; null where it is never named
  BYTE authority;    // the last byte of the 48-bit identifier authority
  BYTE count;
  DWORD sub[6];
};

// Groups that take in people who are not administrators, named as the security
// editor of an English system shows them, whatever the system's language. Everyone comes first: every
// other group's members are in it too, so its entries count for each of them.
const KnownSid kBroadGroups[] = {
    {"Everyone", 1, 1, {0}},                 // S-1-1-0
    {"Authenticated Users", 5, 1, {11}},     // S-1-5-11
    {"Users", 5, 2, {32, 545}},              // S-1-5-32-545
    {"INTERACTIVE", 5, 1, {4}},              // S-1-5-4
    {"Guests", 5, 2, {32, 546}},             // S-1-5-32-546
    {"ANONYMOUS LOGON", 5, 1, {7}},          // S-1-5-7
};
const size_t kGroupCount = sizeof kBroadGroups / sizeof kBroadGroups[0];
const size_t kEveryone = 0;

// Who may change what runs as LocalSystem without being given anything: the machine's
// administrators, and the placeholders that stand for whoever creates an object later
// (they apply to nothing that exists). OWNER RIGHTS stands for the owner, who is
// judged as the owner. The account that runs "-install" is none of them, although it
// administers the machine: under User Account Control its programs run unelevated
// with the same user SID, and whatever that SID may change, they may.
const KnownSid kAdministrators[] = {
    {NULL, 5, 2, {32, 544}},  // Administrators
    {NULL, 5, 1, {18}},       // SYSTEM
    {NULL, 5, 6, {80, 956008885, 3418522649u, 1831038044, 1853292631, 2271478464u}},  // TrustedInstaller
    {NULL, 3, 1, {0}},        // CREATOR OWNER
    {NULL, 3, 1, {1}},        // CREATOR GROUP
    {NULL, 3, 1, {2}},        // CREATOR OWNER SERVER
    {NULL, 3, 1, {3}},        // CREATOR GROUP SERVER
    {NULL, 3, 1, {4}},        // OWNER RIGHTS
};
const size_t kAdministratorCount = sizeof kAdministrators / sizeof kAdministrators[0];

// Where an allowed or denied entry's SID starts, after its header and mask; the
// bytes of a SID before its sub-authorities; the most a SID can take.
const size_t kAceSidOffset = 8;
const size_t kSidHeader = 8;
const size_t kMaxSid = kSidHeader + 4 * 15;

// The bytes a SID takes, or 0 when it does not fit `room`. A SID is laid out as a
// revision, the number of sub-authorities, the six bytes of the authority (most
// significant first), then the sub-authorities.
size_t sid_length(const BYTE* sid, size_t room) {
  if (room < kSidHeader || sid[0] != 1 || sid[1] > 15) return 0;
  size_t length = kSidHeader + 4u * sid[1];
  return length <= room ? length : 0;
}

bool same_sid(const BYTE* a, size_t a_length, const BYTE* b, size_t b_length) {
  return a_length == b_length && memcmp(a, b, a_length) == 0;
}

// Whether the SID at `sid` (`length` bytes) is `known`.
bool is_known(const BYTE* sid, size_t length, const KnownSid& known) {
  if (length != kSidHeader + 4u * known.count || sid[1] != known.count) return false;
  for (int i = 0; i < 5; ++i) {
    if (sid[2 + i] != 0) return false;
  }
  if (sid[7] != known.authority) return false;
  for (BYTE i = 0; i < known.count; ++i) {
    DWORD sub;
    memcpy(&sub, sid + kSidHeader + 4u * i, sizeof sub);
    if (sub != known.sub[i]) return false;
  }
  return true;
}

// The account that runs "-install", whose warning says why it counts; empty (length
// 0) when its token cannot be read, and then it is named as any other account.
BYTE installer_sid[kMaxSid];
size_t installer_sid_length = 0;

void read_installing_account() {
  installer_sid_length = 0;
  HANDLE token = NULL;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  // A TOKEN_USER and the SID it points to, aligned for the pointer it starts with.
  union {
    TOKEN_USER user;
    BYTE bytes[sizeof(TOKEN_USER) + kMaxSid];
  } info;
  DWORD length = 0;
  if (GetTokenInformation(token, TokenUser, &info, sizeof info, &length) &&
      info.user.User.Sid != NULL) {
    const BYTE* sid = static_cast<const BYTE*>(info.user.User.Sid);
    size_t size = sid_length(sid, kMaxSid);
    memcpy(installer_sid, sid, size);
    installer_sid_length = size;
  }
  CloseHandle(token);
}

// Whether the SID is one of the machine's administrators, or stands for no one yet.
bool administers(const BYTE* sid, size_t length) {
  for (size_t i = 0; i < kAdministratorCount; ++i) {
    if (is_known(sid, length, kAdministrators[i])) return true;
  }
  return false;
}

bool is_installing_account(const BYTE* sid, size_t length) {
  return installer_sid_length != 0 && same_sid(sid, length, installer_sid, installer_sid_length);
}

// Whether a warning of this run named the installing account, whose advice differs.
bool installer_named = false;

// The file rights that generic rights in an entry stand for.
DWORD mapped(DWORD mask) {
  DWORD rights = mask & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (mask & GENERIC_READ) rights |= FILE_GENERIC_READ;
  if (mask & GENERIC_WRITE) rights |= FILE_GENERIC_WRITE;
  if (mask & GENERIC_EXECUTE) rights |= FILE_GENERIC_EXECUTE;
  if (mask & GENERIC_ALL) rights |= FILE_ALL_ACCESS;
  return rights;
}

// An allowed or denied entry that applies to the object itself (not inherit-only; an
// inherited one applies), with its SID; false for any other entry.
bool applying_entry(LPVOID entry, DWORD* mask, bool* allows, const BYTE** sid, size_t* length) {
  const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
  if (header->AceFlags & INHERIT_ONLY_ACE) return false;
  if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) {
    return false;
  }
  if (header->AceSize < kAceSidOffset) return false;
  // Allowed and denied entries share one layout.
  const ACCESS_ALLOWED_ACE* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
  *sid = reinterpret_cast<const BYTE*>(&ace->SidStart);
  *length = sid_length(*sid, header->AceSize - kAceSidOffset);
  *mask = ace->Mask;
  *allows = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
  return *length != 0;
}

// The rights the entries of `dacl` for the SID `who` itself and for Everyone give its
// holder: entries in order, those that apply to the object itself; the first entry
// that names a right allows or denies it for good. Entries for the other groups the
// holder may be in are not counted (a deny for one of them is taken as no deny), nor
// what ownership gives; so what this finds is at most what Windows grants through
// those two SIDs. False, with the error, when an entry cannot be read.
bool rights_of(PACL dacl, const BYTE* who, size_t who_length, DWORD* granted, DWORD* error) {
  DWORD decided = 0;
  *granted = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    LPVOID entry = NULL;
    if (!GetAce(dacl, i, &entry)) {
      *error = GetLastError();
      return false;
    }
    DWORD mask = 0;
    bool allows = false;
    const BYTE* sid = NULL;
    size_t length = 0;
    if (!applying_entry(entry, &mask, &allows, &sid, &length)) continue;
    if (!same_sid(sid, length, who, who_length) && !is_known(sid, length, kBroadGroups[kEveryone])) {
      continue;
    }
    DWORD rights = mapped(mask) & ~decided;
    if (allows) *granted |= rights;
    decided |= rights;
  }
  return true;
}

// Writes the SID as the system writes it in text: "S-1-5-21-...".
void sid_string(const BYTE* sid, char* text, size_t size) {
  unsigned long long authority = 0;
  for (int i = 0; i < 6; ++i) authority = (authority << 8) | sid[2 + i];
  int at = authority < (1ull << 32)
               ? snprintf(text, size, "S-%u-%llu", (unsigned)sid[0], authority)
               : snprintf(text, size, "S-%u-0x%012llX", (unsigned)sid[0], authority);
  for (BYTE i = 0; i < sid[1] && at > 0 && (size_t)at < size; ++i) {
    DWORD sub;
    memcpy(&sub, sid + kSidHeader + 4u * i, sizeof sub);
    at += snprintf(text + at, size - (size_t)at, "-%lu", (unsigned long)sub);
  }
}

// Room for a name as the warning gives it: a domain, a backslash and an account.
const size_t kNameSize = 2 * 256 + 2;

// Writes the name of the SID as the security editor shows it: the six groups by their
// own names; an account of a domain or a machine as DOMAIN\name; a well-known group
// (of no domain, NT AUTHORITY's own or BUILTIN's) by its name alone; and a SID the
// system has no name for as its text.
void name_of(const BYTE* sid, size_t length, char* text) {
  for (size_t g = 0; g < kGroupCount; ++g) {
    if (is_known(sid, length, kBroadGroups[g])) {
      snprintf(text, kNameSize, "%s", kBroadGroups[g].name);
      return;
    }
  }
  char name[256], domain[256];
  DWORD name_size = sizeof name, domain_size = sizeof domain;
  SID_NAME_USE use;
  if (!LookupAccountSidA(NULL, const_cast<BYTE*>(sid), name, &name_size, domain, &domain_size,
                         &use)) {
    sid_string(sid, text, kNameSize);
    return;
  }
  DWORD first = 0;
  if (sid[1] > 0) memcpy(&first, sid + kSidHeader, sizeof first);
  bool nt_authority = sid[7] == 5 && memcmp(sid + 2, "\0\0\0\0\0", 5) == 0;
  bool well_known = !nt_authority || sid[1] == 1 || first == 32;
  if (domain[0] == '\0' || well_known) {
    snprintf(text, kNameSize, "%s", name);
  } else {
    snprintf(text, kNameSize, "%s\\%s", domain, name);
  }
}

void print_unchecked(const char* kind, const char* path, DWORD error) {
  printf("\nWarning: who can change the %s %s could not be checked (error %d).", kind, path,
         (int)error);
}

void print_can_change(const BYTE* sid, size_t length, const char* kind, const char* path) {
  char name[kNameSize];
  name_of(sid, length, name);
  if (is_installing_account(sid, length)) {
    installer_named = true;
    printf("\nWarning: %s, the account that runs this install, can change the %s %s, so any"
           " unelevated process of that account can replace what runs as LocalSystem.",
           name, kind, path);
    return;
  }
  printf("\nWarning: %s can change the %s %s, and so run code as LocalSystem.", name, kind, path);
}

// Whether `sid` holds any of `rights` by `dacl`, or its rights could not be read:
// either way the warning that says so is printed.
bool warned_of(PACL dacl, const BYTE* sid, size_t length, DWORD rights, const char* kind,
               const char* path) {
  DWORD granted = 0, error = 0;
  if (!rights_of(dacl, sid, length, &granted, &error)) {
    print_unchecked(kind, path, error);
    return true;
  }
  if (granted & rights) {
    print_can_change(sid, length, kind, path);
    return true;
  }
  return false;
}

// Finds who other than the machine's administrators holds any of `rights` on the
// object: the six broad groups first, then each other SID the DACL allows anything
// in its order, then the owner, who may always change the DACL. Prints the warning
// for the first; returns whether it printed one (the failure to read an entry
// included).
bool warn_about_holders(PACL dacl, const BYTE* owner, size_t owner_length, const char* kind,
                        const char* path, DWORD rights) {
  for (size_t g = 0; g < kGroupCount; ++g) {
    BYTE sid[kMaxSid];
    const KnownSid& group = kBroadGroups[g];
    sid[0] = 1;
    sid[1] = group.count;
    memset(sid + 2, 0, 5);
    sid[7] = group.authority;
    memcpy(sid + kSidHeader, group.sub, 4u * group.count);
    size_t length = kSidHeader + 4u * group.count;
    if (warned_of(dacl, sid, length, rights, kind, path)) return true;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    LPVOID entry = NULL;
    if (!GetAce(dacl, i, &entry)) {
      print_unchecked(kind, path, GetLastError());
      return true;
    }
    DWORD mask = 0;
    bool allows = false;
    const BYTE* sid = NULL;
    size_t length = 0;
    if (!applying_entry(entry, &mask, &allows, &sid, &length)) continue;
    if (!allows || (mapped(mask) & rights) == 0 || administers(sid, length)) continue;
    if (warned_of(dacl, sid, length, rights, kind, path)) return true;
  }
  if (owner_length != 0 && !administers(owner, owner_length)) {
    print_can_change(owner, owner_length, kind, path);
    return true;
  }
  return false;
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

// Prints the warning for the `kind` ("folder" or "file") at `path` when anyone but
// the machine's administrators holds any of `rights` there or owns it, or when it has
// no DACL or its security could not be read (`error`); releases the descriptor and
// returns whether it printed one.
bool judge(const char* kind, const char* path, DWORD rights, DWORD error, PACL dacl, PSID owner,
           PSECURITY_DESCRIPTOR descriptor) {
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
    const BYTE* owner_sid = static_cast<const BYTE*>(owner);
    size_t owner_length = owner_sid != NULL ? sid_length(owner_sid, kMaxSid) : 0;
    warned = warn_about_holders(dacl, owner_sid, owner_length, kind, path, rights);
  }
  LocalFree(descriptor);
  return warned;
}

// The paths checked so far, so that a folder two ways lead through is named once.
const size_t kMaxChecked = 64;
char checked[kMaxChecked][kInstallPathSize];
size_t checked_count = 0;

// Whether `path` was checked already; notes it when not.
bool checked_before(const char* path) {
  for (size_t i = 0; i < checked_count; ++i) {
    if (ascii_equal_nocase(checked[i], path)) return true;
  }
  if (checked_count < kMaxChecked) {
    snprintf(checked[checked_count++], kInstallPathSize, "%s", path);
  }
  return false;
}

// Judges the object `path` leads to, links followed, as `judge` does; nothing for a
// path checked before.
bool warn_about(const char* kind, const char* path, DWORD rights) {
  if (checked_before(path)) return false;
  PACL dacl = NULL;
  PSID owner = NULL;
  PSECURITY_DESCRIPTOR descriptor = NULL;
  DWORD error = GetNamedSecurityInfoA(path, SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, NULL, &dacl, NULL, &descriptor);
  return judge(kind, path, rights, error, dacl, owner, descriptor);
}

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Judges the junction or symbolic link at `path` itself, not what it leads to:
// whoever may write it may point it elsewhere. `opened` tells whether it could be
// opened at all.
bool warn_about_link(const char* kind, const char* path, bool* opened) {
  HANDLE link = CreateFileA(path, READ_CONTROL, kShareAll, NULL, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  *opened = link != INVALID_HANDLE_VALUE;
  if (!*opened) {
    print_unchecked(kind, path, GetLastError());
    return true;
  }
  PACL dacl = NULL;
  PSID owner = NULL;
  PSECURITY_DESCRIPTOR descriptor = NULL;
  DWORD error = GetSecurityInfo(link, SE_FILE_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                NULL, &dacl, NULL, &descriptor);
  CloseHandle(link);
  return judge(kind, path, kReplaceRights, error, dacl, owner, descriptor);
}

// Writes to `target` (kInstallPathSize bytes) where the link at `path` leads, every
// link resolved, as "D:\dir"; ERROR_SUCCESS or why it cannot be told. A target
// without a drive letter (a share, a volume with no letter) is not checked.
DWORD target_of(const char* path, char* target) {
  HANDLE link = CreateFileA(path, FILE_READ_ATTRIBUTES, kShareAll, NULL, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (link == INVALID_HANDLE_VALUE) return GetLastError();
  char final[kInstallPathSize + 4];
  DWORD length = GetFinalPathNameByHandleA(link, final, sizeof final,
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  DWORD error = length == 0 ? GetLastError() : ERROR_SUCCESS;
  CloseHandle(link);
  if (error != ERROR_SUCCESS) return error;
  if (length >= sizeof final) return ERROR_FILENAME_EXCED_RANGE;
  // "\\?\C:\dir": the drive letter's form.
  const char* drive = strncmp(final, "\\\\?\\", 4) == 0 ? final + 4 : final;
  if (!(drive[0] != '\0' && drive[1] == ':' && drive[2] == '\\')) return ERROR_NOT_SUPPORTED;
  size_t size = strlen(drive);
  if (size >= kInstallPathSize) return ERROR_FILENAME_EXCED_RANGE;
  memcpy(target, drive, size + 1);
  return ERROR_SUCCESS;
}

// For a junction or symbolic link at `path` (a "folder" or the "file"): the link
// itself, then the folders above where it leads, up to that drive's root (for the
// file, its folder with the file's rights). Returns whether it printed a warning.
bool warn_about_link_and_target(const char* kind, const char* path) {
  bool opened = false;
  bool warned = warn_about_link(kind, path, &opened);
  // One line says a link that cannot be opened could not be checked.
  if (!opened) return true;
  char target[kInstallPathSize];
  DWORD error = target_of(path, target);
  if (error != ERROR_SUCCESS) {
    print_unchecked(kind, path, error);
    return true;
  }
  char folder[kInstallPathSize];
  size_t length = folder_of(target, folder);
  DWORD rights = strcmp(kind, "file") == 0 ? kReplaceRights : kPathRights;
  do {
    if (warn_about("folder", folder, rights)) warned = true;
    rights = kPathRights;
  } while (go_up(folder, &length));
  return warned;
}

// Judges the folder or file at `path` as the path reaches it, and, when it is a
// junction or symbolic link, the link and where it leads too.
bool warn_about_step(const char* kind, const char* path, DWORD rights) {
  bool warned = warn_about(kind, path, rights);
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    print_unchecked(kind, path, GetLastError());
    return true;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (warn_about_link_and_target(kind, path)) warned = true;
  }
  return warned;
}

}  // namespace

void warn_if_replaceable(const char* path) {
  // The executable's folder, then each one above it up to the drive's root: whoever
  // can change any of them can put another program where the service's path leads.
  // A junction or symbolic link on the way leads somewhere else: the link, and the
  // folders above where it leads, are checked as well.
  read_installing_account();
  installer_named = false;
  checked_count = 0;
  char folder[kInstallPathSize];
  size_t length = folder_of(path, folder);
  bool warned = false;
  DWORD rights = kReplaceRights;
  do {
    // A drive's root is never a link.
    bool step = length > kRootLength ? warn_about_step("folder", folder, rights)
                                     : warn_about("folder", folder, rights);
    if (step) warned = true;
    rights = kPathRights;
  } while (go_up(folder, &length));
  if (warn_about_step("file", path, kReplaceRights)) warned = true;
  if (warned) {
    printf("\n  To fix it, take those rights away from the groups named (inherited entries"
           " too), or");
    printf("\n  run \"nvxcheck -remove\", move the executable under Program Files and install"
           " it from");
    printf("\n  there: \"nvxcheck -install\" in a command prompt, \".\\nvxcheck -install\" in"
           " PowerShell.");
  }
  if (installer_named) {
    // Moving the file keeps its owner; a copy made elevated is owned by Administrators.
    printf("\n  For the account that runs this install: make Administrators the owner (takeown /a"
           " /f PATH)");
    printf("\n  and remove that account's entries (icacls PATH /remove:g ACCOUNT), or copy the"
           " executable");
    printf("\n  into a folder an elevated administrator made; a moved file keeps its owner.");
  }
}
