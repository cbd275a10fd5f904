// The calls bound at their first use: every first_use row of the call list
// (platform/win32_calls.def). The product calls them by name, as the
// system's headers declare them, and so through their import slots; this file
// defines those slots itself, so the linker takes no import of them. Each slot leads
// to a function that loads the row's DLL and finds the call with LoadLibraryA and
// GetProcAddress the first time it is made. So USER32, which costs every start of
// the service load time and desktop heap, is loaded only on the rare path that needs
// it, and the executable still loads where a DLL or an export is absent (Windows
// before Vista has no NotifyServiceStatusChangeW): that call then fails with
// ERROR_PROC_NOT_FOUND.
#include <windows.h>

#include <type_traits>

namespace {

// Where an export was found absent from a DLL that loaded; a DLL that could not load
// is tried again at the next call, since that can pass (desktop heap runs short).
char export_missing;

// The function `name` of `dll`, or null when it is missing. `bound` caches what was
// found; threads that race here find the same address.
void* bind(const char* dll, const char* name, void** bound) {
  void* known = __atomic_load_n(bound, __ATOMIC_ACQUIRE);
  if (known == NULL) {
    HMODULE module = LoadLibraryA(dll);
    if (module == NULL) return NULL;
    FARPROC function = GetProcAddress(module, name);
    known = function != NULL ? reinterpret_cast<void*>(function) : &export_missing;
    __atomic_store_n(bound, known, __ATOMIC_RELEASE);
  }
  return known == &export_missing ? NULL : known;
}

// The bytes a call's arguments take on the 32-bit stack, which name its import slot.
template <typename Result, typename... Parameters>
constexpr unsigned stack_bytes_of(Result(WINAPI*)(Parameters...)) {
  return (0u + ... + static_cast<unsigned>((sizeof(Parameters) + 3) / 4 * 4));
}

}  // namespace

// The symbol of a call, and of the import slot the compiler calls a dllimport
// function through: decorated with the stack bytes on 32-bit x86, bare on x86-64.
// Both are defined here, since the system's headers declare some of these calls
// without dllimport (NotifyServiceStatusChangeW), and a direct call would otherwise
// take the import library's stub, and with it the import.
#if defined(__i386__)
#define FIRST_USE_SYMBOL(name, stack_bytes) "_" #name "@" #stack_bytes
#define FIRST_USE_SLOT(name, stack_bytes) "__imp__" #name "@" #stack_bytes
#elif defined(__x86_64__)
#define FIRST_USE_SYMBOL(name, stack_bytes) #name
#define FIRST_USE_SLOT(name, stack_bytes) "__imp_" #name
#else
#error "import slots are named for x86 and x86-64 only"
#endif

#define BIND_imported(...)
#define BIND_first_use(name, dll, can_fail, stack_bytes, result, missing, parameters, arguments) \
  namespace {                                                                                  \
  void* bound_##name = NULL;                                                                   \
  }                                                                                            \
  extern "C" result WINAPI first_use_##name parameters                                        \
      __asm__(FIRST_USE_SYMBOL(name, stack_bytes));                                            \
  result WINAPI first_use_##name parameters {                                                  \
    typedef result(WINAPI * Function) parameters;                                              \
    Function function = reinterpret_cast<Function>(bind(#dll ".dll", #name, &bound_##name));   \
    if (function == NULL) {                                                                    \
      SetLastError(ERROR_PROC_NOT_FOUND);                                                      \
      return missing;                                                                          \
    }                                                                                          \
    return function arguments;                                                                 \
  }                                                                                            \
  namespace {                                                                                  \
  static_assert(std::is_same<decltype(&::name), decltype(&first_use_##name)>::value,           \
                #name ": the row's parameters differ from the system's declaration");          \
  static_assert(sizeof(void*) != 4 || stack_bytes_of(&first_use_##name) == stack_bytes,        \
                #name ": the row's stack bytes differ from its parameters'");                  \
  }                                                                                            \
  extern "C" {                                                                                 \
  extern void* const slot_##name __asm__(FIRST_USE_SLOT(name, stack_bytes));                   \
  void* const slot_##name = reinterpret_cast<void*>(&first_use_##name);                        \
  }

#define PLATFORM_CALL(name, dll, binding, ...) BIND_##binding(name, dll, __VA_ARGS__)
#include "platform/win32_calls.def"
#undef PLATFORM_CALL
