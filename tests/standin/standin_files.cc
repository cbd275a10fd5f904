// Files, drives and the current directory: a read-only set of files that can be
// opened, the type of each drive root, and the directory the process runs in.
#include <cstring>

#include "tests/standin/standin_internal.h"

using namespace standin;

namespace {

// The root GetDriveTypeA takes for a directory: "C:\" for a drive path, "\\server\share\"
// for a UNC path; "" when there is none.
std::string root_of(const std::string& dir) {
  if (dir.size() >= 2 && dir[1] == ':' &&
      ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z'))) {
    return dir.substr(0, 2) + "\\";
  }
  if (dir.compare(0, 2, "\\\\") == 0) {  // \\server\share\ is a UNC path's root
    size_t server_end = dir.find('\\', 2);
    if (server_end == std::string::npos || server_end == 2) return "";
    size_t share_end = dir.find('\\', server_end + 1);
    if (share_end == server_end + 1) return "";
    if (share_end == std::string::npos) return dir + "\\";
    return dir.substr(0, share_end + 1);
  }
  return "";
}

}  // namespace

namespace standin {

std::string file_key(const std::string& path) { return lower(normalized_path(path)); }

std::string normalized_path(const std::string& path) {
  std::string key;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\\' && i >= 2 && path[i - 1] == '\\' && key.back() == '\\') continue;
    key += path[i];
  }
  // Below a drive's root, "." names the folder it is in and ".." the one above, which
  // for the root is the root itself.
  if (key.size() < 3 || key[1] != ':' || key[2] != '\\') return key;
  std::string resolved = key.substr(0, 3);
  size_t at = 3;
  while (at < key.size()) {
    size_t end = key.find('\\', at);
    if (end == std::string::npos) end = key.size();
    std::string part = key.substr(at, end - at);
    if (part == "..") {
      size_t cut = resolved.find_last_of('\\', resolved.size() - 2);
      resolved.resize(resolved.size() > 3 && cut != std::string::npos ? cut + 1 : 3);
    } else if (part != "." && !part.empty()) {
      resolved += part + "\\";
    }
    at = end + 1;
  }
  // A trailing backslash stays only where the path had one.
  if (resolved.size() > 3 && key.back() != '\\') resolved.pop_back();
  return resolved;
}

bool resolve_links(const std::string& path, bool follow_last, std::string* resolved) {
  // As the platform's limit on links followed in one path.
  const int kMaxLinks = 63;
  std::string current = normalized_path(path);
  for (int links = 0; links <= kMaxLinks; ++links) {
    if (current.size() < 3 || current[1] != ':' || current[2] != '\\') {
      *resolved = current;
      return true;
    }
    bool replaced = false;
    for (size_t at = 3; at < current.size() && !replaced;) {
      size_t end = current.find('\\', at);
      if (end == std::string::npos) end = current.size();
      bool last = end + 1 >= current.size();
      auto it = g().m.links.find(lower(current.substr(0, end)));
      if (it != g().m.links.end() && (follow_last || !last)) {
        current = normalized_path(it->second + current.substr(end));
        replaced = true;
      }
      at = end + 1;
    }
    if (!replaced) {
      *resolved = current;
      return true;
    }
  }
  return false;
}

}  // namespace standin

// --- Win32 ----------------------------------------------------------------------------

DWORD GetCurrentDirectoryA(DWORD buffer_length, LPSTR buffer) {
  if (injected(Call::GetCurrentDirectoryA)) return 0;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  const std::string& dir = s.m.current_directory;
  DWORD length = static_cast<DWORD>(dir.size());
  // Too small a buffer gets nothing, and the size it needs counting the terminator.
  if (buffer_length <= length) return length + 1;
  if (buffer == nullptr) return fail(ERROR_INVALID_PARAMETER, 0);
  std::memcpy(buffer, dir.data(), dir.size());
  buffer[length] = '\0';
  return length;
}

UINT GetDriveTypeA(LPCSTR root_path) {
  if (injected(Call::GetDriveTypeA)) return DRIVE_UNKNOWN;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::string root = root_path != nullptr ? root_path : root_of(s.m.current_directory);
  auto it = s.m.drives.find(lower(root));
  return root.empty() || it == s.m.drives.end() ? DRIVE_NO_ROOT_DIR : it->second;
}

DWORD QueryDosDeviceA(LPCSTR device, LPSTR target_path, DWORD max) {
  if (injected(Call::QueryDosDeviceA)) return 0;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // Listing every name (a null device) is not modelled.
  if (device == nullptr || target_path == nullptr) return fail(ERROR_INVALID_PARAMETER, 0);
  std::string name = lower(device);
  std::string target;
  auto it = s.m.dos_devices.find(name);
  if (it != s.m.dos_devices.end()) {
    target = it->second;
  } else if (name.size() == 2 && name[1] == ':' && s.m.drives.count(name + "\\") > 0) {
    target = "\\Device\\HarddiskVolume1";
  } else {
    return fail(ERROR_FILE_NOT_FOUND, 0);
  }
  DWORD written = static_cast<DWORD>(target.size() + 2);
  if (max < written) return fail(ERROR_INSUFFICIENT_BUFFER, 0);
  std::memcpy(target_path, target.c_str(), target.size() + 1);
  target_path[target.size() + 1] = '\0';
  return written;
}

HANDLE CreateFileA(LPCSTR file_name, DWORD access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES attributes, DWORD creation_disposition, DWORD flags,
                   HANDLE template_file) {
  (void)access;
  (void)share_mode;
  (void)attributes;
  (void)template_file;
  // The path is recorded even when an injected failure answers the request.
  bool injected_failure = injected(Call::CreateFileA);
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  if (file_name == nullptr) return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  s.m.opened_files.emplace_back(file_name);
  s.cv.notify_all();
  if (injected_failure) return INVALID_HANDLE_VALUE;
  // The file set is read-only: only opening an existing file is modelled.
  if (creation_disposition != OPEN_EXISTING)
    return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  std::string path;
  if (!resolve_links(file_name, (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0, &path)) {
    return fail(ERROR_CANT_RESOLVE_FILENAME, INVALID_HANDLE_VALUE);
  }
  std::string key = lower(path);
  // A folder opens only for backup semantics, as on the platform.
  bool folder = (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0 &&
                (path_exists(key) || (key.size() == 3 && s.m.drives.count(key) > 0));
  if (s.m.files.count(key) == 0 && s.m.links.count(key) == 0 && !folder)
    return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  return add_kernel(KernelObject{KernelKind::kFile, nullptr, nullptr, path});
}

DWORD GetFileAttributesA(LPCSTR path) {
  if (injected(Call::GetFileAttributesA)) return INVALID_FILE_ATTRIBUTES;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  if (path == nullptr) return fail(ERROR_INVALID_PARAMETER, INVALID_FILE_ATTRIBUTES);
  std::string reached;
  if (!resolve_links(path, false, &reached)) {
    return fail(ERROR_CANT_RESOLVE_FILENAME, INVALID_FILE_ATTRIBUTES);
  }
  std::string key = lower(reached);
  while (key.size() > 3 && key.back() == '\\') key.pop_back();
  auto link = s.m.links.find(key);
  if (link != s.m.links.end()) {
    // A link to a file is a file; any other, a folder.
    std::string target;
    bool to_file = resolve_links(link->second, true, &target) && s.m.files.count(lower(target));
    return FILE_ATTRIBUTE_REPARSE_POINT | (to_file ? FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_DIRECTORY);
  }
  if (s.m.files.count(key)) return FILE_ATTRIBUTE_ARCHIVE;
  if (path_exists(key) || (key.size() == 3 && s.m.drives.count(key) > 0)) {
    return FILE_ATTRIBUTE_DIRECTORY;
  }
  return fail(ERROR_FILE_NOT_FOUND, INVALID_FILE_ATTRIBUTES);
}

DWORD GetFinalPathNameByHandleA(HANDLE file, LPSTR path, DWORD length, DWORD flags) {
  if (injected(Call::GetFinalPathNameByHandleA)) return 0;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.m.kernel.find(value_of(file));
  if (it == s.m.kernel.end() || it->second.kind != KernelKind::kFile) return bad_handle(0u);
  // Only the normalized name with its drive letter is modelled.
  if (flags != (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)) return fail(ERROR_INVALID_PARAMETER, 0);
  std::string name = "\\\\?\\" + it->second.path;
  if (path == nullptr || length <= name.size()) return static_cast<DWORD>(name.size() + 1);
  std::memcpy(path, name.c_str(), name.size() + 1);
  return static_cast<DWORD>(name.size());
}

// --- Test side ------------------------------------------------------------------------

void standin_set_current_directory(const std::string& dir) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.current_directory = dir;
}

void standin_set_drive_type(const std::string& root, UINT type) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.drives[lower(root)] = type;
}

void standin_set_dos_device(const std::string& device, const std::string& target) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.dos_devices[lower(device)] = target;
}

void standin_add_link(const std::string& path, const std::string& target) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::string key = file_key(path);
  while (key.size() > 3 && key.back() == '\\') key.pop_back();
  s.m.links[key] = target;
}

void standin_add_file(const std::string& path) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.files.insert(file_key(path));
}

std::vector<std::string> standin_opened_files() {
  return read_machine([](const Machine& m) { return m.opened_files; });
}
