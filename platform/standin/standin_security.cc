// Who may do what to a file: the DACL a test gives a path (or none, or a failure to
// read it), handed out as the platform does, in one self-relative security descriptor
// that LocalFree releases, and walked entry by entry with GetAce.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/standin/standin_internal.h"

using namespace standin;

namespace {

// The header of a self-relative security descriptor: revision, padding, control
// flags, then the offsets of the owner, the group, the SACL and the DACL.
constexpr size_t kDescriptorHeader = 20;
constexpr WORD kDaclPresent = 0x0004;
constexpr WORD kSelfRelative = 0x8000;
// Where an entry's SID starts: after its header and mask.
constexpr size_t kAceSidOffset = 8;

// The platform's layout of a SID: revision, number of sub-authorities, a 48-bit
// authority (big-endian), then the sub-authorities as 32-bit values.
std::vector<unsigned char> sid_bytes(const std::string& text) {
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

// What a folder gets on a fresh Windows installation, as under Program Files.
std::vector<StandinAce> default_dacl() {
  return {{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, "S-1-5-18"},
          {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, "S-1-5-32-544"},
          {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, "S-1-5-32-545"}};
}

// A file the test added, or a folder above one. Called with the mutex held.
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

// Whether the folder that holds `lower_path` exists: a drive's root always does.
// Called with the mutex held.
bool folder_exists(const std::string& lower_path) {
  // A trailing backslash ends the name, not the folder that holds it.
  size_t last = lower_path.find_last_of('\\', lower_path.size() - 2);
  if (last == std::string::npos || last <= 2) return true;
  std::string folder = lower_path.substr(0, last);
  return path_exists(folder) || g().m.security.count(folder) > 0;
}

// The descriptor as one block: the header, then the DACL if there is one.
std::vector<unsigned char> descriptor_block(const FileSecurity& security) {
  std::vector<unsigned char> block(kDescriptorHeader);
  block[0] = 1;
  WORD control = kSelfRelative | (security.has_dacl ? kDaclPresent : 0);
  std::memcpy(&block[2], &control, sizeof control);
  if (!security.has_dacl) return block;
  DWORD dacl_offset = static_cast<DWORD>(kDescriptorHeader);
  std::memcpy(&block[16], &dacl_offset, sizeof dacl_offset);

  std::vector<unsigned char> aces;
  for (const StandinAce& entry : security.aces) {
    std::vector<unsigned char> sid = sid_bytes(entry.sid);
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
  block.resize(kDescriptorHeader + sizeof acl);
  std::memcpy(&block[kDescriptorHeader], &acl, sizeof acl);
  block.insert(block.end(), aces.begin(), aces.end());
  return block;
}

void set_security(const std::string& path, const FileSecurity& security) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.security[file_key(path)] = security;
}

}  // namespace

// --- Win32 ----------------------------------------------------------------------------

DWORD GetNamedSecurityInfoA(LPCSTR object_name, SE_OBJECT_TYPE object_type,
                            SECURITY_INFORMATION info, PSID* owner, PSID* group, PACL* dacl,
                            PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  // Only what a DACL check of a file asks is modelled; anything else would answer wrongly.
  if (object_type != SE_FILE_OBJECT || info != DACL_SECURITY_INFORMATION) {
    std::fprintf(stderr, "GetNamedSecurityInfoA: only the DACL of a file is modelled\n");
    std::abort();
  }
  // The path is recorded even when an injected failure answers the query.
  bool injected_failure = injected(Call::GetNamedSecurityInfoA);
  DWORD injected_error = tl_last_error;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  if (object_name == nullptr || descriptor == nullptr) return ERROR_INVALID_PARAMETER;
  s.m.security_queries.emplace_back(object_name);
  if (injected_failure) return injected_error;

  std::string key = file_key(object_name);
  auto it = s.m.security.find(key);
  FileSecurity security;
  if (it != s.m.security.end()) {
    security = it->second;
  } else if (path_exists(key)) {
    security.aces = default_dacl();
  } else {
    return folder_exists(key) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  }
  if (security.error != ERROR_SUCCESS) return security.error;

  std::vector<unsigned char> block = descriptor_block(security);
  unsigned char* base = block.data();
  s.m.security_descriptors[base] = std::move(block);
  *descriptor = base;
  if (dacl != nullptr) {
    *dacl = security.has_dacl ? reinterpret_cast<PACL>(base + kDescriptorHeader) : nullptr;
  }
  if (owner != nullptr) *owner = nullptr;
  if (group != nullptr) *group = nullptr;
  if (sacl != nullptr) *sacl = nullptr;
  return ERROR_SUCCESS;
}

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
  for (const StandinAce& ace : aces) sid_bytes(ace.sid);  // a bad SID fails here, not later
  FileSecurity security;
  security.aces = aces;
  set_security(path, security);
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
