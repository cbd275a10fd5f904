// Who may do what to a file: the DACL a test gives a path (or none, or a failure to
// read it), handed out as the platform does, in one self-relative security descriptor
// that LocalFree releases, and walked entry by entry with GetAce.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/standin/standin_internal.h"

using namespace standin;

namespace {

// The platform's layout of a SID: revision, number of sub-authorities, a 48-bit
// authority (big-endian), then the sub-authorities as 32-bit values.
std::vector<unsigned char> sid_bytes_of(const std::string& text) {
  unsigned long long revision = 0, authority = 0;
  std::vector<DWORD> subs;
  const char* at = text.c_str();
  char* end = nullptr;
  bool ok = (at[0] == 'S' || at[0] == 's') && at[1] == '-';
  if (ok) {
    revision = std::strtoull(at + 2, &end, 10);
    ok = end != at + 2 && *end == '-' && revision == 1;
  }
  if (ok) {
    at = end + 1;
    authority = std::strtoull(at, &end, 10);
    ok = end != at && authority < (1ull << 48);
  }
  while (ok && *end == '-') {
    at = end + 1;
    unsigned long long sub = std::strtoull(at, &end, 10);
    ok = end != at && sub <= 0xFFFFFFFFull && subs.size() < 15;
    subs.push_back(static_cast<DWORD>(sub));
  }
  if (!ok || *end != '\0') {
    std::fprintf(stderr, "standin: \"%s\" is not a SID\n", text.c_str());
    std::abort();
  }
  std::vector<unsigned char> bytes(8 + 4 * subs.size());
  bytes[0] = static_cast<unsigned char>(revision);
  bytes[1] = static_cast<unsigned char>(subs.size());
  for (int i = 0; i < 6; ++i) bytes[2 + i] = static_cast<unsigned char>(authority >> (8 * (5 - i)));
  for (size_t i = 0; i < subs.size(); ++i) std::memcpy(&bytes[8 + 4 * i], &subs[i], 4);
  return bytes;
}

// The header of a self-relative security descriptor: revision, padding, control
// flags, then the offsets of the owner, the group, the SACL and the DACL.
constexpr size_t kDescriptorHeader = 20;
constexpr WORD kDaclPresent = 0x0004;
constexpr WORD kSelfRelative = 0x8000;
// Where an entry's SID starts: after its header and mask.
constexpr size_t kAceSidOffset = 8;

// The SIDs of a fresh Windows installation's access lists.
const char kSystemSid[] = "S-1-5-18";
const char kAdministratorsSid[] = "S-1-5-32-544";
const char kUsersSid[] = "S-1-5-32-545";
const char kAuthenticatedUsersSid[] = "S-1-5-11";
const char kTrustedInstallerSid[] =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

constexpr DWORD kGenericRights = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;
constexpr DWORD kReadAndExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
// "Modify" on the folder itself, as the installation writes it for SYSTEM and
// Administrators on Program Files: everything but delete-child, permissions, owner.
constexpr DWORD kModifyMapped =
    FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
constexpr BYTE kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
constexpr BYTE kAllowed = ACCESS_ALLOWED_ACE_TYPE;

// A drive's root as Windows sets it up: Administrators and SYSTEM full control, Users
// read and execute, all inherited by what is made below; Authenticated Users may make
// folders in the root itself, and get "Modify" (delete and generic read, write and
// execute) on everything made below it, but not on the root.
std::vector<StandinAce> drive_root_dacl() {
  return {{kAllowed, kInherit, FILE_ALL_ACCESS, kAdministratorsSid},
          {kAllowed, kInherit, FILE_ALL_ACCESS, kSystemSid},
          {kAllowed, kInherit, kReadAndExecute, kUsersSid},
          {kAllowed, kInherit | INHERIT_ONLY_ACE,
           DELETE | GENERIC_EXECUTE | GENERIC_WRITE | GENERIC_READ, kAuthenticatedUsersSid},
          {kAllowed, 0, FILE_APPEND_DATA, kAuthenticatedUsersSid}};
}

// Program Files, its own and not inherited from the root: of the groups that take in
// people who are not administrators, only Users, with read and execute. Each right
// meant for what is made below is an inherit-only entry with generic rights.
std::vector<StandinAce> program_files_dacl() {
  return {{kAllowed, 0, FILE_ALL_ACCESS, kTrustedInstallerSid},
          {kAllowed, CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE, GENERIC_ALL, kTrustedInstallerSid},
          {kAllowed, 0, kModifyMapped, kSystemSid},
          {kAllowed, kInherit | INHERIT_ONLY_ACE, GENERIC_ALL, kSystemSid},
          {kAllowed, 0, kModifyMapped, kAdministratorsSid},
          {kAllowed, kInherit | INHERIT_ONLY_ACE, GENERIC_ALL, kAdministratorsSid},
          {kAllowed, 0, kReadAndExecute, kUsersSid},
          {kAllowed, kInherit | INHERIT_ONLY_ACE, GENERIC_READ | GENERIC_EXECUTE, kUsersSid}};
}

// What an object gets when its folder hands down nothing (no DACL, or one that could
// not be read): the default of an administrator's token.
std::vector<StandinAce> token_default_dacl() {
  return {{kAllowed, 0, FILE_ALL_ACCESS, kSystemSid},
          {kAllowed, 0, FILE_ALL_ACCESS, kAdministratorsSid}};
}

DWORD mapped_rights(DWORD mask) {
  DWORD rights = mask & ~kGenericRights;
  if (mask & GENERIC_READ) rights |= FILE_GENERIC_READ;
  if (mask & GENERIC_WRITE) rights |= FILE_GENERIC_WRITE;
  if (mask & GENERIC_EXECUTE) rights |= FILE_GENERIC_EXECUTE;
  if (mask & GENERIC_ALL) rights |= FILE_ALL_ACCESS;
  return rights;
}

// The entries a new object below a folder with `parent` gets, as Windows hands them
// down: a file takes those meant for objects, with generic rights mapped; a folder
// takes those meant for folders, passing them on unless told not to, and keeps those
// meant only for objects as inherit-only, for its files. An entry that applies to the
// folder and is passed on with generic rights becomes two: the one that applies,
// mapped, then an inherit-only one that keeps the generic rights.
std::vector<StandinAce> inherited_from(const std::vector<StandinAce>& parent, bool container) {
  std::vector<StandinAce> aces;
  for (const StandinAce& ace : parent) {
    const bool objects = ace.flags & OBJECT_INHERIT_ACE;
    const bool folders = ace.flags & CONTAINER_INHERIT_ACE;
    const bool once = ace.flags & NO_PROPAGATE_INHERIT_ACE;
    const DWORD applied = mapped_rights(ace.mask);
    if (!container) {
      if (objects) aces.push_back({ace.type, INHERITED_ACE, applied, ace.sid});
    } else if (folders && once) {
      aces.push_back({ace.type, INHERITED_ACE, applied, ace.sid});
    } else if (folders) {
      const BYTE passed = static_cast<BYTE>(INHERITED_ACE | (ace.flags & kInherit));
      if (ace.mask & kGenericRights) {
        aces.push_back({ace.type, INHERITED_ACE, applied, ace.sid});
        aces.push_back({ace.type, static_cast<BYTE>(passed | INHERIT_ONLY_ACE), ace.mask, ace.sid});
      } else {
        aces.push_back({ace.type, passed, ace.mask, ace.sid});
      }
    } else if (objects && !once) {
      aces.push_back({ace.type, INHERITED_ACE | OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE, ace.mask,
                      ace.sid});
    }
  }
  return aces;
}

// The length of the root of a key: 3 for "c:\...", 0 when it has none.
size_t root_length(const std::string& key) {
  return key.size() >= 3 && key[1] == ':' && key[2] == '\\' ? 3 : 0;
}

// The key without the backslashes that end a folder's name, a drive's root kept whole.
std::string without_trailing_backslash(std::string key) {
  size_t keep = root_length(key) == 0 ? 1 : 3;
  while (key.size() > keep && key.back() == '\\') key.pop_back();
  return key;
}

// The folder that holds `key`; "" for a root or a key without one.
std::string parent_of(const std::string& key) {
  size_t root = root_length(key);
  if (root == 0 || key.size() <= root) return "";
  size_t last = key.find_last_of('\\');
  return without_trailing_backslash(key.substr(0, last < root ? root : last));
}

}  // namespace

namespace standin {

bool path_exists(const std::string& lower_path) {
  if (lower_path.empty()) return false;
  std::string folder = lower_path.back() == '\\' ? lower_path : lower_path + "\\";
  for (const std::string& file : g().m.files) {
    if (file == lower_path || (file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0)) {
      return true;
    }
  }
  return false;
}

}  // namespace standin

namespace {

// Whether the folder that holds `lower_path` exists: a drive's root always does.
// Called with the mutex held.
bool folder_exists(const std::string& lower_path) {
  // A trailing backslash ends the name, not the folder that holds it.
  size_t last = lower_path.find_last_of('\\', lower_path.size() - 2);
  if (last == std::string::npos || last <= 2) return true;
  std::string folder = lower_path.substr(0, last);
  return path_exists(folder) || g().m.security.count(folder) > 0;
}

// Who owns `key` on a fresh installation: TrustedInstaller the drive's root and the
// program folders it made, Administrators what an administrator made (the default
// owner of an elevated administrator's token).
std::string default_owner(const std::string& key) {
  if (parent_of(key).empty() || key == "c:\\program files" || key == "c:\\program files (x86)") {
    return kTrustedInstallerSid;
  }
  return kAdministratorsSid;
}

// What GetNamedSecurityInfoA finds for the existing object `key` (no trailing
// backslash): what a test gave it, else what a fresh installation has there, else
// what it inherits from its folder. Called with the mutex held.
FileSecurity security_of(const std::string& key) {
  FileSecurity security;
  auto it = g().m.security.find(key);
  if (it != g().m.security.end()) {
    security = it->second;
    if (security.owner.empty()) security.owner = default_owner(key);
    return security;
  }
  security.owner = default_owner(key);
  std::string parent = parent_of(key);
  if (parent.empty()) {
    security.aces = drive_root_dacl();
  } else if (key == "c:\\program files" || key == "c:\\program files (x86)") {
    security.aces = program_files_dacl();
  } else {
    FileSecurity above = security_of(parent);
    bool container = g().m.files.count(key) == 0;
    if (above.error != ERROR_SUCCESS || !above.has_dacl) {
      security.aces = token_default_dacl();
    } else {
      security.aces = inherited_from(above.aces, container);
      if (security.aces.empty()) security.aces = token_default_dacl();
    }
  }
  return security;
}

// Where the owner's SID and the DACL start in a descriptor's header.
constexpr size_t kOwnerOffsetAt = 4;
constexpr size_t kDaclOffsetAt = 16;

// The descriptor as one block: the header, the owner's SID when `with_owner`, then
// the DACL if there is one.
std::vector<unsigned char> descriptor_block(const FileSecurity& security, bool with_owner) {
  std::vector<unsigned char> block(kDescriptorHeader);
  block[0] = 1;
  WORD control = kSelfRelative | (security.has_dacl ? kDaclPresent : 0);
  std::memcpy(&block[2], &control, sizeof control);
  if (with_owner) {
    DWORD owner_offset = static_cast<DWORD>(block.size());
    std::memcpy(&block[kOwnerOffsetAt], &owner_offset, sizeof owner_offset);
    std::vector<unsigned char> sid = sid_bytes_of(security.owner);
    block.insert(block.end(), sid.begin(), sid.end());
  }
  if (!security.has_dacl) return block;
  DWORD dacl_offset = static_cast<DWORD>(block.size());
  std::memcpy(&block[kDaclOffsetAt], &dacl_offset, sizeof dacl_offset);

  std::vector<unsigned char> aces;
  for (const StandinAce& entry : security.aces) {
    std::vector<unsigned char> sid = sid_bytes_of(entry.sid);
    ACCESS_ALLOWED_ACE ace{};
    ace.Header.AceType = entry.type;
    ace.Header.AceFlags = entry.flags;
    ace.Header.AceSize = static_cast<WORD>(kAceSidOffset + sid.size());
    ace.Mask = entry.mask;
    size_t at = aces.size();
    aces.resize(at + ace.Header.AceSize);
    std::memcpy(&aces[at], &ace, kAceSidOffset);
    std::memcpy(&aces[at + kAceSidOffset], sid.data(), sid.size());
  }
  ACL acl{};
  acl.AclRevision = ACL_REVISION;
  acl.AclSize = static_cast<WORD>(sizeof acl + aces.size());
  acl.AceCount = static_cast<WORD>(security.aces.size());
  block.resize(dacl_offset + sizeof acl);
  std::memcpy(&block[dacl_offset], &acl, sizeof acl);
  block.insert(block.end(), aces.begin(), aces.end());
  return block;
}

// Only what a check of a file's DACL and owner asks is modelled; anything else would
// answer wrongly.
void check_modelled(const char* call, SE_OBJECT_TYPE object_type, SECURITY_INFORMATION info) {
  if (object_type != SE_FILE_OBJECT ||
      (info & ~OWNER_SECURITY_INFORMATION) != DACL_SECURITY_INFORMATION) {
    std::fprintf(stderr, "%s: only the DACL and owner of a file are modelled\n", call);
    std::abort();
  }
}

void set_security(const std::string& path, const FileSecurity& security) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::string key = without_trailing_backslash(file_key(path));
  // An owner given before stays.
  std::string owner = s.m.security.count(key) ? s.m.security[key].owner : "";
  s.m.security[key] = security;
  s.m.security[key].owner = owner;
}

}  // namespace

namespace standin {

std::vector<unsigned char> sid_bytes(const std::string& text) { return sid_bytes_of(text); }

std::string sid_text(const void* sid) {
  const unsigned char* bytes = static_cast<const unsigned char*>(sid);
  unsigned long long authority = 0;
  for (int i = 0; i < 6; ++i) authority = (authority << 8) | bytes[2 + i];
  std::string text = "S-" + std::to_string(bytes[0]) + "-" + std::to_string(authority);
  for (int i = 0; i < bytes[1]; ++i) {
    DWORD sub;
    std::memcpy(&sub, bytes + 8 + 4 * i, sizeof sub);
    text += "-" + std::to_string(sub);
  }
  return text;
}

}  // namespace standin

// --- Win32 ----------------------------------------------------------------------------

DWORD GetNamedSecurityInfoA(LPCSTR object_name, SE_OBJECT_TYPE object_type,
                            SECURITY_INFORMATION info, PSID* owner, PSID* group, PACL* dacl,
                            PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  check_modelled("GetNamedSecurityInfoA", object_type, info);
  // The path is recorded even when an injected failure answers the query.
  bool injected_failure = injected(Call::GetNamedSecurityInfoA);
  DWORD injected_error = tl_last_error;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  if (object_name == nullptr || descriptor == nullptr) return ERROR_INVALID_PARAMETER;
  s.m.security_queries.emplace_back(object_name);
  if (injected_failure) return injected_error;

  // The object a path names is the one its links lead to.
  std::string reached;
  if (!resolve_links(object_name, true, &reached)) return ERROR_CANT_RESOLVE_FILENAME;
  std::string key = without_trailing_backslash(lower(reached));
  bool known_root = root_length(key) == key.size() && s.m.drives.count(key) > 0;
  if (s.m.security.count(key) == 0 && !path_exists(key) && !known_root) {
    return folder_exists(key) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  }
  return describe_security(key, info, owner, group, dacl, sacl, descriptor);
}

DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE object_type, SECURITY_INFORMATION info,
                      PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                      PSECURITY_DESCRIPTOR* descriptor) {
  check_modelled("GetSecurityInfo", object_type, info);
  bool injected_failure = injected(Call::GetSecurityInfo);
  DWORD injected_error = tl_last_error;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  if (injected_failure) return injected_error;
  auto it = s.m.kernel.find(value_of(handle));
  if (it == s.m.kernel.end() || it->second.kind != KernelKind::kFile) {
    ++s.m.stale_handle_uses;
    return ERROR_INVALID_HANDLE;
  }
  if (descriptor == nullptr) return ERROR_INVALID_PARAMETER;
  return describe_security(without_trailing_backslash(lower(it->second.path)), info, owner, group,
                           dacl, sacl, descriptor);
}

namespace standin {

DWORD describe_security(const std::string& key, SECURITY_INFORMATION info, PSID* owner,
                        PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  State& s = g();
  FileSecurity security = security_of(key);
  if (security.error != ERROR_SUCCESS) return security.error;
  const bool with_owner = (info & OWNER_SECURITY_INFORMATION) != 0;
  std::vector<unsigned char> block = descriptor_block(security, with_owner);
  DWORD owner_offset = 0, dacl_offset = 0;
  std::memcpy(&owner_offset, &block[kOwnerOffsetAt], sizeof owner_offset);
  std::memcpy(&dacl_offset, &block[kDaclOffsetAt], sizeof dacl_offset);
  unsigned char* base = block.data();
  s.m.security_descriptors[base] = std::move(block);
  *descriptor = base;
  if (dacl != nullptr) {
    *dacl = security.has_dacl ? reinterpret_cast<PACL>(base + dacl_offset) : nullptr;
  }
  if (owner != nullptr) *owner = with_owner ? base + owner_offset : nullptr;
  if (group != nullptr) *group = nullptr;
  if (sacl != nullptr) *sacl = nullptr;
  return ERROR_SUCCESS;
}

}  // namespace standin

BOOL GetAce(PACL acl, DWORD index, LPVOID* ace) {
  if (injected(Call::GetAce)) return FALSE;
  if (acl == nullptr || ace == nullptr || acl->AclRevision < 2 || acl->AclRevision > 4 ||
      index >= acl->AceCount) {
    return fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  unsigned char* at = reinterpret_cast<unsigned char*>(acl) + sizeof(ACL);
  unsigned char* end = reinterpret_cast<unsigned char*>(acl) + acl->AclSize;
  for (DWORD i = 0;; ++i) {
    ACE_HEADER header;
    if (at + sizeof header > end) return fail(ERROR_INVALID_PARAMETER, FALSE);
    std::memcpy(&header, at, sizeof header);
    if (header.AceSize < sizeof header || at + header.AceSize > end) {
      return fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    if (i == index) break;
    at += header.AceSize;
  }
  *ace = at;
  return TRUE;
}

// --- Test side ------------------------------------------------------------------------

void standin_set_dacl(const std::string& path, const std::vector<StandinAce>& aces) {
  for (const StandinAce& ace : aces) sid_bytes_of(ace.sid);  // a bad SID fails here, not later
  FileSecurity security;
  security.aces = aces;
  set_security(path, security);
}

void standin_set_owner(const std::string& path, const std::string& sid) {
  sid_bytes_of(sid);  // a bad SID fails here, not later
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::string key = without_trailing_backslash(file_key(path));
  auto it = s.m.security.find(key);
  // A path given an owner alone keeps what it has by default otherwise.
  FileSecurity security = it != s.m.security.end() ? it->second : security_of(key);
  security.owner = sid;
  s.m.security[key] = security;
}

void standin_set_no_dacl(const std::string& path) {
  FileSecurity security;
  security.has_dacl = false;
  set_security(path, security);
}

void standin_set_security_error(const std::string& path, DWORD error) {
  FileSecurity security;
  security.error = error;
  set_security(path, security);
}

std::vector<std::string> standin_security_queries() {
  return read_machine([](const Machine& m) { return m.security_queries; });
}

size_t standin_unreleased_security_descriptors() {
  return read_machine([](const Machine& m) { return m.security_descriptors.size(); });
}
