// The stand-in's system texts, the platform's own words in US English, and its record
// of the blocks FormatMessageA hands out. How FormatMessageA behaves is the contract
// suite's (tests/contract/).
#include "tests/standin/standin_test_service.h"

#include <cstring>

namespace {

using namespace standin_test;

TEST_F(Standin, FormatMessageGivesThePlatformsTextsInBlocksItCounts) {
  struct Case {
    DWORD code;
    const char* text;
  };
  const Case cases[] = {
      {2, "The system cannot find the file specified.\r\n"},
      {5, "Access is denied.\r\n"},
      {6, "The handle is invalid.\r\n"},
      {1060, "The specified service does not exist as an installed service.\r\n"},
      {1063, "The service process could not connect to the service controller.\r\n"},
      {1722, "The RPC server is unavailable.\r\n"},
  };
  const DWORD kFlags =
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    LPSTR text = nullptr;
    DWORD length =
        FormatMessageA(kFlags, nullptr, c.code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       reinterpret_cast<LPSTR>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, std::strlen(c.text));
    EXPECT_STREQ(text, c.text);
    EXPECT_GT(standin_unreleased_message_buffers(), length);
    EXPECT_EQ(LocalFree(text), nullptr);
    EXPECT_EQ(standin_unreleased_message_buffers(), 0u);
  }

  // A second release of the same block is refused, not a double free.
  LPSTR text = nullptr;
  ASSERT_NE(FormatMessageA(kFlags, nullptr, 6, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr), 0u);
  EXPECT_EQ(LocalFree(text), nullptr);
  EXPECT_EQ(LocalFree(text), text);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // A block never released is the reset's to free (LeakSanitizer would say otherwise).
  ASSERT_NE(FormatMessageA(kFlags, nullptr, 6, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr), 0u);
}

}  // namespace
