// The registry under HKEY_LOCAL_MACHINE: keys by path, their values, and the handles
// that name them. The registry calls return their error code and leave the last error
// as it was, so a caller that reads GetLastError after one reads someone else's code.
#include "tests/standin/standin_internal.h"

using namespace standin;

namespace {

// Values the product never names but the platform uses.
constexpr DWORD kErrorNoAccess = 998;
// The rights that map_key_access puts in place of the generic ones. kKeyWrite, for example, holds
// both KEY_SET_VALUE (0x2) and KEY_CREATE_SUB_KEY (0x4), the two rights the calls below test for.
constexpr REGSAM kKeyRead = 0x20019;
constexpr REGSAM kKeyWrite = 0x20006;
constexpr REGSAM kKeyAllAccess = 0xF003F;
constexpr REGSAM kGenericAll = 0x10000000;

// The handle of the root stays open for the life of the process and grants everything.
const OpenKey kRoot{"", kKeyAllAccess};

// Clears the top four bits, where the generic rights sit, and adds the specific rights they stand
// for. GENERIC_WRITE alone becomes 0x20006; KEY_SET_VALUE passes through unchanged. Without this,
// a handle opened with GENERIC_WRITE would fail the KEY_SET_VALUE test.
REGSAM map_key_access(REGSAM access) {
  REGSAM granted = access & 0x0FFFFFFFu;
  if (access & (GENERIC_READ | GENERIC_EXECUTE)) granted |= kKeyRead;
  if (access & GENERIC_WRITE) granted |= kKeyWrite;
  if (access & kGenericAll) granted |= kKeyAllAccess;
  return granted;
}

// The failure an armed call returns, or ERROR_SUCCESS; the last error is kept.
LONG injected_code(Call call) {
  // injected() leaves its code in the last error, so the code is read from there before the
  // caller's own value is put back.
  DWORD kept = tl_last_error;
  if (!injected(call)) return ERROR_SUCCESS;
  LONG code = static_cast<LONG>(tl_last_error);
  tl_last_error = kept;
  return code;
}

// Called with the mutex held: the key `key` names, or null when it is not open.
const OpenKey* open_key(HKEY key) {
  // The root is a predefined value that is never in the handle table. The pointer returned for
  // other keys leads into that table, so it is good only while the mutex is held and the handle
  // stays open.
  if (key == HKEY_LOCAL_MACHINE) return &kRoot;
  auto& handles = g().m.registry_handles;
  auto it = handles.find(value_of(key));
  return it == handles.end() ? nullptr : &it->second;
}

// Also counts the use, which tests read through standin_stale_handle_uses. Needs the mutex held.
LONG stale_handle() {
  ++g().m.stale_handle_uses;
  return ERROR_INVALID_HANDLE;
}

// The lower-case path of `sub_key` below the key at `parent`.
std::string path_below(const std::string& parent, const char* sub_key) {
  // Below "a", the name "B" gives "a\b" and "" gives "a"; below the root, "B" gives "b". Neither a
  // leading nor a trailing backslash is added, as the paths are compared whole. `sub_key` must not
  // be null.
  std::string sub = lower(sub_key);
  if (parent.empty()) return sub;
  if (sub.empty()) return parent;
  return parent + "\\" + sub;
}

// The root has no entry of its own in the map, so the empty path counts as existing.
bool key_exists(const std::string& path) {
  return path.empty() || g().m.registry.count(path) > 0;
}

// The paths are sorted, so if a subkey exists, the first path not less than the prefix is one. The
// backslash in the prefix keeps "ab" from passing as a subkey of "a".
bool has_subkeys(const std::string& path) {
  auto& registry = g().m.registry;
  std::string prefix = path + "\\";
  auto it = registry.lower_bound(prefix);
  return it != registry.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// Creates the key at `path` and every missing parent.
void create_key(const std::string& path) {
  // For "a\b\c" the loop makes "a" and "a\b", and the line after it the key itself. Indexing the
  // map leaves a key that is already there, and its values, as they were.
  for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1)) {
    g().m.registry[path.substr(0, at)];
  }
  g().m.registry[path];
}

}  // namespace

// --- Win32 ----------------------------------------------------------------------------

LONG RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR key_class, DWORD options,
                     REGSAM access, LPSECURITY_ATTRIBUTES attributes, PHKEY result,
                     LPDWORD disposition) {
  (void)key_class;
  (void)options;
  (void)attributes;
  if (LONG code = injected_code(Call::RegCreateKeyExA)) return code;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  const OpenKey* parent = open_key(key);
  // The handle is judged before the other arguments, so a stale one is counted even when they are
  // bad as well.
  if (parent == nullptr) return stale_handle();
  if (sub_key == nullptr || result == nullptr || reserved != 0) return ERROR_INVALID_PARAMETER;
  // The parent may have been deleted while its handle was open. Going on would bring it back,
  // since create_key makes missing parents.
  if (!key_exists(parent->path)) return ERROR_KEY_DELETED;
  std::string path = path_below(parent->path, sub_key);
  bool existed = key_exists(path);
  if (!existed) {
    // The right is needed only when a key has to be made; an existing one opens through any open
    // parent.
    if ((parent->granted & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
    create_key(path);
  }
  uintptr_t value = new_handle_value();
  // The handle holds the path, not a pointer to the key, so it survives the key's deletion. Rights
  // belong to the handle: two handles on one key can differ in them.
  s.m.registry_handles[value] = OpenKey{path, map_key_access(access)};
  *result = reinterpret_cast<HKEY>(value);
  if (disposition != nullptr) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  s.cv.notify_all();
  return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size) {
  if (LONG code = injected_code(Call::RegSetValueExA)) return code;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  const OpenKey* open = open_key(key);
  if (open == nullptr) return stale_handle();
  if (reserved != 0) return ERROR_INVALID_PARAMETER;
  if ((open->granted & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (!key_exists(open->path)) return ERROR_KEY_DELETED;
  // Null data is fine with size 0 and stores an empty value.
  if (data == nullptr && size > 0) return kErrorNoAccess;
  // A null name and "" both name the key's default value.
  std::string name = value_name != nullptr ? value_name : "";
  // Built from the size, so null bytes inside or at the end are kept: a REG_DWORD stays four
  // bytes.
  std::string bytes = size > 0 ? std::string(reinterpret_cast<const char*>(data), size) : "";
  // Found by the lower-case name, while the spelling of the latest write is kept. Name, type and
  // bytes are replaced together.
  s.m.registry[open->path].values[lower(name)] = RegistryValue{name, type, bytes};
  s.cv.notify_all();
  return ERROR_SUCCESS;
}

LONG RegDeleteKeyA(HKEY key, LPCSTR sub_key) {
  if (LONG code = injected_code(Call::RegDeleteKeyA)) return code;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  const OpenKey* parent = open_key(key);
  if (parent == nullptr) return stale_handle();
  if (sub_key == nullptr) return ERROR_INVALID_PARAMETER;
  std::string path = path_below(parent->path, sub_key);
  if (path.empty()) return ERROR_ACCESS_DENIED;  // the root stays
  if (!key_exists(path)) return ERROR_FILE_NOT_FOUND;
  // Erasing a key with subkeys would leave their paths in the map without a parent.
  if (has_subkeys(path)) return ERROR_ACCESS_DENIED;
  // Handles open on the key stay in the table: writing through one gives ERROR_KEY_DELETED,
  // closing it still succeeds.
  s.m.registry.erase(path);
  s.cv.notify_all();
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  if (LONG code = injected_code(Call::RegCloseKey)) return code;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // Must come before the erase, which would not find the root and would count a stale use.
  if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  if (s.m.registry_handles.erase(value_of(key)) == 0) return stale_handle();
  s.cv.notify_all();
  return ERROR_SUCCESS;
}

// --- Test side ------------------------------------------------------------------------

bool standin_registry_key_exists(const std::string& key) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return key_exists(lower(key));
}

bool standin_registry_value(const std::string& key, const std::string& name,
                            StandinRegistryValue* value) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // Looks up with find, since indexing the map would create the key being asked about. `value` is
  // written only when the result is true.
  auto found = s.m.registry.find(lower(key));
  if (found == s.m.registry.end()) return false;
  auto it = found->second.values.find(lower(name));
  if (it == found->second.values.end()) return false;
  *value = StandinRegistryValue{it->second.name, it->second.type, it->second.data};
  return true;
}

std::vector<StandinRegistryValue> standin_registry_values(const std::string& key) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::vector<StandinRegistryValue> values;
  auto found = s.m.registry.find(lower(key));
  if (found == s.m.registry.end()) return values;
  for (const auto& entry : found->second.values) {
    values.push_back(StandinRegistryValue{entry.second.name, entry.second.type, entry.second.data});
  }
  return values;
}

void standin_registry_add_key(const std::string& key) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  create_key(lower(key));
}

// Needs no handle or rights, and makes the key and its parents when they are missing.
void standin_registry_set_value(const std::string& key, const std::string& name, DWORD type,
                                const std::string& data) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::string path = lower(key);
  create_key(path);
  s.m.registry[path].values[lower(name)] = RegistryValue{name, type, data};
}

// Counts handles, not keys: a key opened twice counts as two, and the root is not counted.
int standin_open_registry_keys() {
  return read_machine([](const Machine& m) { return static_cast<int>(m.registry_handles.size()); });
}
