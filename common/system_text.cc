#include "common/system_text.h"

#include <string.h>

void system_text(DWORD code, char* text, size_t size) {
  text[0] = '\0';
  LPSTR found = NULL;
  // Inserts are ignored: a system text with %1 and no arguments would make the call
  // read arguments that are not there.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                NULL, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                (LPSTR)&found, 0, NULL);
  if (found == NULL) return;
  while (length > 0 && (found[length - 1] == '\n' || found[length - 1] == '\r' ||
                        found[length - 1] == ' ')) {
    --length;
  }
  if (length >= size) length = (DWORD)(size - 1);
  memcpy(text, found, length);
  text[length] = '\0';
  LocalFree(found);
}
