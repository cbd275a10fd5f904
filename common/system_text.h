// The system's own text for an error code, as the events and lines that name a
// failure quote it.
#ifndef NVXCHECK_COMMON_SYSTEM_TEXT_H_
#define NVXCHECK_COMMON_SYSTEM_TEXT_H_

#include <stddef.h>

#include "platform/win32_api.h"

// Puts the system's text for `code` into `text` (`size` bytes, at least 1), without
// the line break the system ends it with, cut at size - 1 characters when longer;
// "" when the system has none. The system's block is released either way.
void system_text(DWORD code, char* text, size_t size);

#endif  // NVXCHECK_COMMON_SYSTEM_TEXT_H_
