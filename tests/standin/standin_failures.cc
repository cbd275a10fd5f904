// The switch that makes any call fail, and the count of the calls made.
#include <cstdio>
#include <cstdlib>

#include "tests/standin/standin_internal.h"

namespace standin {

namespace {

struct CallInfo {
  const char* name;
  bool first_use;  // bound at first use in the Windows build, so it can be missing
  bool can_fail;
};

// The call list's binding column, read as whether the call is bound at first use.
constexpr bool kimported = false;
constexpr bool kfirst_use = true;

const CallInfo kCalls[] = {
#define PLATFORM_CALL(name, dll, binding, can_fail, ...) {#name, k##binding, can_fail},
#include "platform/win32_calls.def"
#undef PLATFORM_CALL
};

// A misspelt name would otherwise arm nothing and let a test pass for the wrong reason.
Call known_call(const std::string& name, const char* api) {
  for (size_t i = 0; i < kCallCount; ++i) {
    if (name == kCalls[i].name) return static_cast<Call>(i);
  }
  std::fprintf(stderr, "%s: \"%s\" is not a call the stand-in implements\n", api, name.c_str());
  std::abort();
}

size_t index_of(Call call) { return static_cast<size_t>(call); }

// The calls that go to the service manager, and fail while it cannot be reached. A
// close releases the caller's own handle whatever the manager says.
bool manager_call(Call call) {
  switch (call) {
    case Call::OpenSCManagerA:
    case Call::OpenServiceA:
    case Call::QueryServiceStatus:
    case Call::StartServiceA:
    case Call::CreateServiceA:
    case Call::DeleteService:
    case Call::EnumServicesStatusA:
    case Call::ChangeServiceConfig2A:
    case Call::NotifyServiceStatusChangeW:
      return true;
    default:
      return false;
  }
}

// A thread of CreateThread waits here while a test holds such threads.
void hold_if_asked(Lock& lk) {
  State& s = g();
  if (tl_thread == nullptr || !tl_thread->from_create_thread || !s.m.hold_created_threads) return;
  block(lk, WaitKind::kObject, [&s] { return !s.m.hold_created_threads; });
  leave_if_ending(lk);
}

}  // namespace

const char* call_name(Call call) { return kCalls[index_of(call)].name; }

// A thread of a process that has ended goes no further than its next call, as the
// platform ends every thread of a process at once.
void count_call(Call call) {
  before_call(call);
  State& s = g();
  Lock lk(s.mu);
  leave_if_ending(lk);
  hold_if_asked(lk);
  ++s.m.calls[index_of(call)];
}

bool injected(Call call) {
  before_call(call);
  State& s = g();
  DWORD error = 0;
  {
    Lock lk(s.mu);
    leave_if_ending(lk);
    hold_if_asked(lk);
    ++s.m.calls[index_of(call)];
    if (s.m.missing.count(call) != 0) {
      tl_last_error = ERROR_PROC_NOT_FOUND;
      return true;
    }
    if (s.m.manager_lost && manager_call(call)) {
      tl_last_error = RPC_S_SERVER_UNAVAILABLE;
      return true;
    }
    auto it = s.m.armed.find(call);
    if (it == s.m.armed.end()) return false;
    Armed& armed = it->second;
    if (armed.skip > 0) {
      --armed.skip;
      return false;
    }
    error = armed.error;
    if (armed.times > 0 && --armed.times == 0) s.m.armed.erase(it);
  }
  tl_last_error = error;
  return true;
}

}  // namespace standin

using namespace standin;

void standin_fail(const std::string& call, DWORD error, int skip, int times) {
  Call known = known_call(call, "standin_fail");
  if (!kCalls[index_of(known)].can_fail) {
    std::fprintf(stderr, "standin_fail: %s cannot fail\n", call.c_str());
    std::abort();
  }
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  StandinTrace entry;
  entry.kind = StandinTraceKind::kCallFails;
  entry.name = call;
  entry.ok = times != 0;
  entry.error = error;
  trace(entry);
  if (times == 0) {
    s.m.armed.erase(known);
    return;
  }
  s.m.armed[known] = Armed{error, skip < 0 ? 0 : skip, times < 0 ? -1 : times};
}

int standin_calls(const std::string& call) {
  Call known = known_call(call, "standin_calls");
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.m.calls[index_of(known)];
}

void standin_set_call_missing(const std::string& call, bool missing) {
  Call known = known_call(call, "standin_set_call_missing");
  if (!kCalls[index_of(known)].first_use) {
    std::fprintf(stderr, "standin_set_call_missing: %s is imported, so never missing\n",
                 call.c_str());
    std::abort();
  }
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  if (missing) {
    s.m.missing.insert(known);
  } else {
    s.m.missing.erase(known);
  }
  StandinTrace entry;
  entry.kind = StandinTraceKind::kCallMissing;
  entry.name = call;
  entry.ok = missing;
  trace(entry);
}

std::vector<std::string> standin_first_use_calls() {
  std::vector<std::string> names;
  for (const CallInfo& call : kCalls) {
    if (call.first_use) names.emplace_back(call.name);
  }
  return names;
}

std::vector<std::string> standin_failable_calls() {
  std::vector<std::string> names;
  for (const CallInfo& call : kCalls) {
    if (call.can_fail) names.emplace_back(call.name);
  }
  return names;
}

void standin_hold_created_threads(bool hold) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.hold_created_threads = hold;
  s.cv.notify_all();
}
