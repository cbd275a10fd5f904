// The C standard streams as the product's build sees them: the native link wraps the
// stdio calls (-Wl,--wrap, cmake/native.cmake), so that a test can make them change
// the last error as the platform's runtime may when a stream is redirected or closed.
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "tests/standin/standin_internal.h"

namespace {

std::atomic<bool> g_sets{false};
std::atomic<DWORD> g_code{0};

// Kept off the stand-in's mutex: its own diagnostics print while holding it.
int after(int result) {
  if (g_sets.load()) standin::tl_last_error = g_code.load();
  return result;
}

}  // namespace

extern "C" {

int __real_vfprintf(FILE* stream, const char* format, va_list arguments);
int __real_puts(const char* text);
int __real_fputs(const char* text, FILE* stream);
int __real_putchar(int c);
size_t __real_fwrite(const void* data, size_t size, size_t count, FILE* stream);
int __real_fflush(FILE* stream);

int __wrap_vfprintf(FILE* stream, const char* format, va_list arguments) {
  return after(__real_vfprintf(stream, format, arguments));
}

int __wrap_printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = __real_vfprintf(stdout, format, arguments);
  va_end(arguments);
  return after(result);
}

int __wrap_fprintf(FILE* stream, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = __real_vfprintf(stream, format, arguments);
  va_end(arguments);
  return after(result);
}

int __wrap_puts(const char* text) { return after(__real_puts(text)); }

int __wrap_fputs(const char* text, FILE* stream) { return after(__real_fputs(text, stream)); }

int __wrap_putchar(int c) { return after(__real_putchar(c)); }

size_t __wrap_fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  size_t written = __real_fwrite(data, size, count, stream);
  after(0);
  return written;
}

int __wrap_fflush(FILE* stream) { return after(__real_fflush(stream)); }

}  // extern "C"

namespace standin {

void reset_stdio() {
  g_sets = false;
  g_code = 0;
}

}  // namespace standin

void standin_set_stdio_last_error(bool sets, DWORD code) {
  g_code = code;
  g_sets = sets;
}
