// Critical sections as the platform has them: recursive, owned by the thread that
// entered them, and never freed when that thread ends (Microsoft calls the section's
// state then undefined; in practice it stays owned). Entering one that a thread
// which ended still holds would wait for ever; here that wait is reported and
// counted, so that a missing leave on some return path fails a test instead of
// hanging it.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/standin/standin_internal.h"

namespace standin {

namespace {

// Set by InitializeCriticalSection; a zeroed or deleted section lacks it.
constexpr unsigned kInitialisedMark = 0x5EC710u;

// Every thread's number, given at its first entry; never 0, never reused.
unsigned long long next_thread_number = 1;
thread_local unsigned long long tl_number = 0;
// The sections the calling thread holds, each once.
thread_local std::vector<LPCRITICAL_SECTION> tl_held;

unsigned long long my_number() {
  if (tl_number == 0) tl_number = next_thread_number++;
  return tl_number;
}

void forget_held(LPCRITICAL_SECTION section) {
  for (size_t i = 0; i < tl_held.size(); ++i) {
    if (tl_held[i] == section) {
      tl_held.erase(tl_held.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void make_free(LPCRITICAL_SECTION section) {
  section->owner = 0;
  section->recursion = 0;
}

void fault(const char* what) {
  ++g().m.section_faults;
  std::fprintf(stderr, "%s\n", what);
}

}  // namespace

void sections_at_thread_end(bool process_gone, const std::string& label) {
  State& s = g();
  for (LPCRITICAL_SECTION section : tl_held) {
    if (process_gone) {
      make_free(section);
    } else {
      s.m.abandoned_sections[section] = label;
    }
  }
  tl_held.clear();
  s.cv.notify_all();
}

void free_abandoned_sections() {
  State& s = g();
  for (const auto& abandoned : s.m.abandoned_sections) make_free(abandoned.first);
  s.m.abandoned_sections.clear();
  s.cv.notify_all();
}

}  // namespace standin

using namespace standin;

// --- Win32 ----------------------------------------------------------------------------

VOID InitializeCriticalSection(LPCRITICAL_SECTION section) {
  count_call(Call::InitializeCriticalSection);
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  section->initialised = kInitialisedMark;
  make_free(section);
}

VOID EnterCriticalSection(LPCRITICAL_SECTION section) {
  count_call(Call::EnterCriticalSection);
  State& s = g();
  Lock lk(s.mu);
  if (section->initialised != kInitialisedMark) {
    fault("EnterCriticalSection: the section was never initialised, or was deleted");
    section->initialised = kInitialisedMark;
    make_free(section);
  }
  unsigned long long me = my_number();
  if (section->owner == me) {
    ++section->recursion;
    return;
  }
  auto abandoned = s.m.abandoned_sections.find(section);
  if (section->owner != 0 && abandoned != s.m.abandoned_sections.end()) {
    std::string text = "EnterCriticalSection: the " + abandoned->second +
                       " ended holding this section, which the platform never frees: "
                       "this wait would last for ever";
    fault(text.c_str());
    if (tl_thread == nullptr) {
      std::fprintf(stderr, "EnterCriticalSection: a thread the stand-in did not start "
                           "cannot be ended; the test program stops here\n");
      std::abort();
    }
  }
  block(lk, WaitKind::kCriticalSection, [section] { return section->owner == 0; });
  // A thread whose process is ending leaves here; one already unwinding goes on
  // without the section, which its leave then finds it does not hold.
  if (ending_here(lk)) return;
  section->owner = me;
  section->recursion = 1;
  tl_held.push_back(section);
}

VOID LeaveCriticalSection(LPCRITICAL_SECTION section) {
  count_call(Call::LeaveCriticalSection);
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  if (section->owner != my_number() || section->recursion == 0) {
    // Tolerated only while unwinding at the process's end, when the entry was cut short.
    if (!over_for_caller()) {
      fault("LeaveCriticalSection: the calling thread does not hold the section");
    }
    return;
  }
  if (--section->recursion > 0) return;
  section->owner = 0;
  forget_held(section);
  s.cv.notify_all();
}

VOID DeleteCriticalSection(LPCRITICAL_SECTION section) {
  count_call(Call::DeleteCriticalSection);
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  section->initialised = 0;
}

// --- Test side ------------------------------------------------------------------------

int standin_section_faults() {
  return read_machine([](const Machine& m) { return m.section_faults; });
}
