// The system's texts for error codes, as FormatMessageA hands them out in blocks
// that LocalFree releases.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/standin/standin_internal.h"

using namespace standin;

namespace {

constexpr DWORD kFormatFromString = 0x0400;
constexpr DWORD kFormatFromHmodule = 0x0800;

// The platform's text for `code`, or null for a code the stand-in has no text for.
const char* system_message(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS:
      return "The operation completed successfully.\r\n";
    case ERROR_FILE_NOT_FOUND:
      return "The system cannot find the file specified.\r\n";
    case ERROR_PATH_NOT_FOUND:
      return "The system cannot find the path specified.\r\n";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.\r\n";
    case ERROR_INVALID_HANDLE:
      return "The handle is invalid.\r\n";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "Not enough memory resources are available to process this command.\r\n";
    case ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.\r\n";
    case ERROR_SERVICE_REQUEST_TIMEOUT:
      return "The service did not respond to the start or control request in a timely "
             "fashion.\r\n";
    case ERROR_SERVICE_ALREADY_RUNNING:
      return "An instance of the service is already running.\r\n";
    case ERROR_SERVICE_DISABLED:
      return "The service cannot be started, either because it is disabled or because it "
             "has no enabled devices associated with it.\r\n";
    case ERROR_SERVICE_DOES_NOT_EXIST:
      return "The specified service does not exist as an installed service.\r\n";
    case ERROR_SERVICE_NOT_ACTIVE:
      return "The service has not been started.\r\n";
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT:
      return "The service process could not connect to the service controller.\r\n";
    case ERROR_SERVICE_SPECIFIC_ERROR:
      return "The service has returned a service-specific error code.\r\n";
    case ERROR_PROCESS_ABORTED:
      return "The process terminated unexpectedly.\r\n";
    case ERROR_SERVICE_NEVER_STARTED:
      return "No attempts to start the service have been made since the last boot.\r\n";
    case ERROR_SERVICE_MARKED_FOR_DELETE:
      return "The specified service has been marked for deletion.\r\n";
    case ERROR_SERVICE_EXISTS:
      return "The specified service already exists.\r\n";
    case ERROR_SHUTDOWN_IN_PROGRESS:
      return "A system shutdown is in progress.\r\n";
    case ERROR_MR_MID_NOT_FOUND:
      return "The system cannot find message text for message number 0x%1 in the message "
             "file for %2.\r\n";
    case RPC_S_SERVER_UNAVAILABLE:
      return "The RPC server is unavailable.\r\n";
    default:
      return nullptr;
  }
}

// The texts are in US English. The neutral language searches the languages in turn
// and finds them, as do the user's and the system's default; any other language has
// no text here.
bool has_texts_in(DWORD language_id) {
  const DWORD kUserDefault = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
  const DWORD kSystemDefault = 0x0800;
  const DWORD kEnglishUs = 0x0409;
  return language_id == 0 || language_id == kUserDefault || language_id == kSystemDefault ||
         language_id == kEnglishUs;
}

// The text with %1 ... %99 replaced by the string arguments, read in order; %% is a
// percent sign. Only string inserts, the default, are modelled.
std::string with_inserts(const char* text, va_list* arguments) {
  std::vector<std::string> values;
  auto value = [&](size_t number) {
    while (values.size() < number) values.emplace_back(va_arg(*arguments, const char*));
    return values[number - 1];
  };
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '%' || p[1] == '\0') {
      out += *p;
    } else if (p[1] >= '1' && p[1] <= '9') {
      size_t number = static_cast<size_t>(*++p - '0');
      if (p[1] >= '0' && p[1] <= '9') number = number * 10 + static_cast<size_t>(*++p - '0');
      out += value(number);
    } else {
      out += *++p;
    }
  }
  return out;
}

}  // namespace

// --- Win32 ----------------------------------------------------------------------------

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPSTR buffer,
                     DWORD size, va_list* arguments) {
  (void)source;
  if (injected(Call::FormatMessageA)) return 0;
  // Only the system's table is modelled; a call that names no table is refused.
  if ((flags & (kFormatFromString | kFormatFromHmodule | FORMAT_MESSAGE_FROM_SYSTEM)) !=
          FORMAT_MESSAGE_FROM_SYSTEM ||
      buffer == nullptr) {
    return fail(ERROR_INVALID_PARAMETER, 0);
  }
  if (!has_texts_in(language_id)) return fail(ERROR_RESOURCE_LANG_NOT_FOUND, 0);
  const char* found = system_message(message_id);
  if (found == nullptr) return fail(ERROR_MR_MID_NOT_FOUND, 0);
  std::string formatted = found;
  if (!(flags & FORMAT_MESSAGE_IGNORE_INSERTS) && std::strchr(found, '%') != nullptr) {
    // The platform would read inserts that were never passed.
    if (arguments == nullptr) return fail(ERROR_INVALID_PARAMETER, 0);
    formatted = with_inserts(found, arguments);
  }
  const char* text = formatted.c_str();
  size_t length = formatted.size();
  if (!(flags & FORMAT_MESSAGE_ALLOCATE_BUFFER)) {
    if (size < length + 1) return fail(ERROR_INSUFFICIENT_BUFFER, 0);
    std::memcpy(buffer, text, length + 1);
    return static_cast<DWORD>(length);
  }
  // `size` is then the least number of chars to allocate.
  size_t bytes = length + 1 > size ? length + 1 : size;
  char* memory = static_cast<char*>(std::malloc(bytes));
  if (memory == nullptr) return fail(ERROR_NOT_ENOUGH_MEMORY, 0);
  std::memcpy(memory, text, length + 1);
  {
    State& s = g();
    std::lock_guard<std::mutex> lk(s.mu);
    s.m.message_buffers[memory] = bytes;
  }
  *reinterpret_cast<LPSTR*>(buffer) = memory;
  return static_cast<DWORD>(length);
}

HLOCAL LocalFree(HLOCAL memory) {
  // The platform's failure value is the block itself, left allocated.
  if (injected(Call::LocalFree)) return memory;
  if (memory == nullptr) return nullptr;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // Only blocks FormatMessageA and GetNamedSecurityInfoA handed out are known; freeing
  // anything else (or a block twice) is refused rather than corrupting the heap, and
  // counted as a stale handle.
  if (s.m.security_descriptors.erase(memory) == 1) return nullptr;
  if (s.m.message_buffers.erase(memory) == 0) return bad_handle(memory);
  std::free(memory);
  s.cv.notify_all();
  return nullptr;
}

// --- Test side ------------------------------------------------------------------------

size_t standin_unreleased_message_buffers() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  size_t bytes = 0;
  for (const auto& buffer : s.m.message_buffers) bytes += buffer.second;
  return bytes;
}
