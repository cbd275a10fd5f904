// The switch that makes the standard streams change the last error.
#include "tests/standin/standin_test_service.h"

#include <cstdarg>
#include <cstdio>
#include <functional>

namespace {

using namespace standin_test;

int print_through_vfprintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = std::vfprintf(stdout, format, arguments);
  va_end(arguments);
  return result;
}

TEST_F(Standin, TheStandardStreamsChangeTheLastErrorOnlyWhenAsked) {
  const DWORD kStreamError = ERROR_INVALID_HANDLE;
  volatile char c = '\n';
  const char* text = "";
  // An optimized build inlines putchar from the C library's header, past the wrap:
  // called through its address, it is the call the link wraps.
  int (*volatile put)(int) = std::putchar;
  const std::function<void()> writes[] = {
      [&] { std::printf("%s", text); },
      [&] { std::fprintf(stdout, "%s", text); },
      [&] { print_through_vfprintf("%s", text); },
      [&] { std::puts(text); },
      [&] { std::fputs(text, stdout); },
      [&] { put(c); },
      [&] { std::fwrite(text, 1, 0, stdout); },
      [&] { std::fflush(stdout); },
  };
  testing::internal::CaptureStdout();
  for (bool sets : {false, true}) {
    standin_set_stdio_last_error(sets, kStreamError);
    for (size_t i = 0; i < sizeof writes / sizeof writes[0]; ++i) {
      SCOPED_TRACE(testing::Message() << "write " << i << (sets ? ", set" : ""));
      SetLastError(0);
      writes[i]();
      EXPECT_EQ(GetLastError(), sets ? kStreamError : 0u);
    }
  }
  standin_reset();
  SetLastError(0);
  std::puts(text);
  EXPECT_EQ(GetLastError(), 0u);
  testing::internal::GetCapturedStdout();
}

}  // namespace
