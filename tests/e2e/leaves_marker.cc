// A harmless program to plant where a service manager would wrongly run it, such as
// C:\Program.exe in front of "C:\Program Files\...": every run appends its command line
// to a file beside itself, named like it with ".ran" for ".exe", and ends. The tests
// copy it under the name they need, so it finds its marker through its own path.
#include <windows.h>

#include <cstring>

int main() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length < 4 || length >= sizeof path) return 2;
  std::memcpy(path + length - 4, ".ran", 4);
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  const char* line = GetCommandLineA();
  DWORD written = 0;
  WriteFile(file, line, DWORD(std::strlen(line)), &written, nullptr);
  WriteFile(file, "\n", 1, &written, nullptr);
  CloseHandle(file);
  return 0;
}
