// The window station the process runs in, visible or not, and the message boxes
// shown on it.
#include <cstring>

#include "tests/standin/standin_internal.h"

using namespace standin;

// --- Win32 ----------------------------------------------------------------------------

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  if (injected(Call::MessageBoxA)) return 0;
  State& s = g();
  Lock lk(s.mu);
  // Recorded before any wait, so a box that is still up can already be read back. Null strings
  // become empty ones, since std::string cannot be built from null.
  s.m.boxes.push_back(StandinMessageBox{text != nullptr ? text : "",
                                        caption != nullptr ? caption : "", type, owner == nullptr});
  s.cv.notify_all();
  if (!s.m.boxes_block) return IDOK;
  // Tickets start one above the boxes that have blocked so far and are released in order: with
  // tickets 1 and 2 waiting, a first dismissal raises boxes_dismissed to 1 and frees only the
  // first box.
  unsigned long long ticket = ++s.m.boxes_blocked;
  // Wakes a standin_dismiss_message_box that is already waiting for a box to go up.
  s.cv.notify_all();
  block(lk, WaitKind::kMessageBox, [&] { return s.m.boxes_dismissed >= ticket; });
  if (ending_here(lk)) return fail(ERROR_INVALID_WINDOW_HANDLE, 0);
  return IDOK;
}

HWINSTA GetProcessWindowStation(void) {
  if (injected(Call::GetProcessWindowStation)) return nullptr;
  return reinterpret_cast<HWINSTA>(g().window_station);
}

BOOL GetUserObjectInformationA(HANDLE object, int index, PVOID info, DWORD length,
                               LPDWORD length_needed) {
  if (injected(Call::GetUserObjectInformationA)) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  if (object == nullptr || value_of(object) != s.window_station) return bad_handle(FALSE);
  if (index != UOI_FLAGS) return fail(ERROR_INVALID_PARAMETER, FALSE);
  // Written before the length check, so a caller whose buffer is too short still learns the size
  // it needs.
  if (length_needed != nullptr) *length_needed = sizeof(USEROBJECTFLAGS);
  if (length < sizeof(USEROBJECTFLAGS)) return fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  // Tested after the length, so a null info with length 0 is answered as a size query, with
  // ERROR_INSUFFICIENT_BUFFER.
  if (info == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
  USEROBJECTFLAGS flags{};
  flags.dwFlags = s.m.window_station_visible ? WSF_VISIBLE : 0;
  std::memcpy(info, &flags, sizeof flags);
  return TRUE;
}

// --- Test side ------------------------------------------------------------------------

std::vector<StandinMessageBox> standin_message_boxes() {
  return read_machine([](const Machine& m) { return m.boxes; });
}

void standin_set_window_station_visible(bool visible) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.window_station_visible = visible;
}

void standin_set_message_boxes_block(bool block) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.boxes_block = block;
  // Boxes already up would otherwise wait for a dismissal no test will send.
  if (!block) s.m.boxes_dismissed = s.m.boxes_blocked;
  s.cv.notify_all();
}

bool standin_dismiss_message_box() {
  State& s = g();
  Lock lk(s.mu);
  // Waits for a box to be up, so a test may call this before the thread showing the box has got
  // there; false means none appeared before the deadline.
  if (!s.cv.wait_until(lk, deadline_after(kStandinBoundMs),
                       [&] { return s.m.boxes_blocked > s.m.boxes_dismissed; })) {
    return false;
  }
  ++s.m.boxes_dismissed;
  s.cv.notify_all();
  return true;
}
