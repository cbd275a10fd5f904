// The stand-in's window station and message boxes.
#include "tests/standin/standin_test_service.h"

#include <atomic>
#include <vector>

namespace {

using namespace standin_test;

TEST_F(Standin, WindowStationFlagsFollowVisibility) {
  HWINSTA station = GetProcessWindowStation();
  ASSERT_NE(station, nullptr);
  for (bool visible : {true, false}) {
    standin_set_window_station_visible(visible);
    USEROBJECTFLAGS flags{};
    // A value the call must overwrite: without it, the hidden case would find the 0 it expects
    // even if nothing were written.
    flags.dwFlags = 0xFF;
    DWORD needed = 0;
    ASSERT_TRUE(GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed));
    EXPECT_EQ(flags.dwFlags, visible ? static_cast<DWORD>(WSF_VISIBLE) : 0u);
  }
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  EXPECT_FALSE(GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags - 1, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, sizeof(USEROBJECTFLAGS));
}

// Atomic because the box's thread writes it while the test reads it. -1 is neither IDOK nor the
// failure value 0, so it means the box has not returned.
std::atomic<int> g_box_result{-1};

DWORD show_box(LPVOID) {
  g_box_result = MessageBoxA(nullptr, "Norvaxis is not running.", "Norvaxis Check",
                             MB_OK | MB_ICONINFORMATION);
  return 0;
}

TEST_F(Standin, MessageBoxesAreRecordedAndBlockOnlyWhenAsked) {
  EXPECT_EQ(MessageBoxA(nullptr, "at once", "caption", MB_OK), IDOK);

  standin_set_message_boxes_block(true);
  g_box_result = -1;
  ASSERT_NE(CreateThread(nullptr, 0, show_box, nullptr, 0, nullptr), nullptr);
  ASSERT_TRUE(standin_wait_quiet());  // a box waiting for its user counts as a wait
  // Checked after the quiet wait; sooner, -1 could just mean that the thread had not run yet.
  EXPECT_EQ(g_box_result, -1);
  ASSERT_TRUE(standin_dismiss_message_box());
  // The dismissed thread still has to wake and store its result before the test reads it.
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(g_box_result, IDOK);

  std::vector<StandinMessageBox> boxes = standin_message_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "at once");
  EXPECT_EQ(boxes[1].text, "Norvaxis is not running.");
  EXPECT_EQ(boxes[1].caption, "Norvaxis Check");
  EXPECT_EQ(boxes[1].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
  EXPECT_TRUE(boxes[1].owner_null);
}

}  // namespace
