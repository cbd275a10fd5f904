// USER32 is needed only on the rare path that shows an error box, but importing it
// costs every start of the service load time and desktop heap on its window
// station. So the product's calls of its functions go through these import slots,
// which load the DLL the first time one of them is called.
#include <windows.h>

namespace {

FARPROC user32_function(const char* name) {
  HMODULE user32 = LoadLibraryA("user32.dll");
  return user32 != NULL ? GetProcAddress(user32, name) : NULL;
}

template <typename Function>
Function bind(const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(user32_function(name)));
}

int WINAPI lazy_MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  typedef int(WINAPI * Function)(HWND, LPCSTR, LPCSTR, UINT);
  Function function = bind<Function>("MessageBoxA");
  return function != NULL ? function(owner, text, caption, type) : 0;
}

HWINSTA WINAPI lazy_GetProcessWindowStation() {
  typedef HWINSTA(WINAPI * Function)();
  Function function = bind<Function>("GetProcessWindowStation");
  return function != NULL ? function() : NULL;
}

BOOL WINAPI lazy_GetUserObjectInformationA(HANDLE object, int index, PVOID info,
                                           DWORD length, LPDWORD needed) {
  typedef BOOL(WINAPI * Function)(HANDLE, int, PVOID, DWORD, LPDWORD);
  Function function = bind<Function>("GetUserObjectInformationA");
  return function != NULL ? function(object, index, info, length, needed) : FALSE;
}

}  // namespace

// The slots the compiler calls through for functions declared as imported: on x86
// stdcall names decorated with the size of the arguments, on x86_64 the plain names.
#if defined(__x86_64__)
#define NVX_IMPORT_SLOT(name, x86_decorated) "__imp_" #name
#else
#define NVX_IMPORT_SLOT(name, x86_decorated) "__imp__" x86_decorated
#endif
extern "C" {
extern void* const imp_MessageBoxA __asm__(NVX_IMPORT_SLOT(MessageBoxA, "MessageBoxA@16"));
extern void* const imp_GetProcessWindowStation __asm__(
    NVX_IMPORT_SLOT(GetProcessWindowStation, "GetProcessWindowStation@0"));
extern void* const imp_GetUserObjectInformationA __asm__(
    NVX_IMPORT_SLOT(GetUserObjectInformationA, "GetUserObjectInformationA@20"));
void* const imp_MessageBoxA = reinterpret_cast<void*>(&lazy_MessageBoxA);
void* const imp_GetProcessWindowStation = reinterpret_cast<void*>(&lazy_GetProcessWindowStation);
void* const imp_GetUserObjectInformationA =
    reinterpret_cast<void*>(&lazy_GetUserObjectInformationA);
}
