// The system's text for an error code, as events and lines quote it: without its
// line break, cut at the buffer's exact length when it does not fit, and the
// system's block released either way.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/system_text.h"
#include "tests/process_fixture.h"

namespace {

struct Cut {
  DWORD code;
  size_t size;
  const char* text;
};
// A row names itself in a failure and in the test's listed name.
void PrintTo(const Cut& c, std::ostream* os) {
  *os << "code " << c.code << " in " << c.size << " bytes";
}

class SystemText : public ProcessTest, public ::testing::WithParamInterface<Cut> {};

TEST_P(SystemText, FitsTheBufferToTheByte) {
  const Cut& c = GetParam();
  const size_t kGuard = 8;
  std::vector<char> buffer(c.size + kGuard, 'x');
  system_text(c.code, buffer.data(), c.size);
  EXPECT_STREQ(buffer.data(), c.text);
  EXPECT_EQ(std::string(buffer.data() + c.size, kGuard), std::string(kGuard, 'x'))
      << "written past the buffer";
  EXPECT_EQ(standin_unreleased_message_buffers(), 0u);
}

// "Access is denied." is 17 characters before the system's line break.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SystemText,
    ::testing::Values(Cut{ERROR_ACCESS_DENIED, 1, ""}, Cut{ERROR_ACCESS_DENIED, 2, "A"},
                      Cut{ERROR_ACCESS_DENIED, 17, "Access is denied"},
                      Cut{ERROR_ACCESS_DENIED, 18, "Access is denied."},
                      Cut{ERROR_ACCESS_DENIED, 19, "Access is denied."},
                      Cut{ERROR_ACCESS_DENIED, 256, "Access is denied."},
                      Cut{4242, 256, ""}),
    [](const ::testing::TestParamInfo<Cut>& info) {
      return std::to_string(info.param.code) + "_in_" + std::to_string(info.param.size);
    });

}  // namespace
