// The application event log: event sources and the events reported through them.
#include <utility>

#include "tests/standin/standin_internal.h"

using namespace standin;

// --- Win32 ----------------------------------------------------------------------------

HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source) {
  // The injection check comes before the lock because injected() takes the same mutex itself, and
  // a std::mutex cannot be locked twice by one thread. It also counts the call, so even a failing
  // one is counted.
  if (injected(Call::RegisterEventSourceA)) return nullptr;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // A null or empty server name means the local machine. Any other name fails, since no remote log
  // is modelled.
  if (server != nullptr && server[0] != '\0') return fail(RPC_S_SERVER_UNAVAILABLE, nullptr);
  if (source == nullptr) return fail(ERROR_INVALID_PARAMETER, nullptr);
  uintptr_t value = new_handle_value();
  s.m.event_sources[value] = source;
  s.cv.notify_all();
  return reinterpret_cast<HANDLE>(value);
}

BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD event_id, PSID user,
                  WORD num_strings, DWORD data_size, LPCSTR* strings, LPVOID data) {
  if (injected(Call::ReportEventA)) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // The source name comes from the handle's entry and is copied into the event, so the record
  // keeps it after the source is deregistered.
  auto it = s.m.event_sources.find(value_of(source));
  if (it == s.m.event_sources.end()) return bad_handle(FALSE);
  if ((num_strings > 0 && strings == nullptr) || (data_size > 0 && data == nullptr)) {
    return fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  StandinEvent event{it->second, type, category, event_id, user != nullptr, data_size, {}};
  for (WORD i = 0; i < num_strings; ++i) {
    // The event is still a local here, so a null string part way through the array leaves no
    // record, no trace and no written identifier.
    if (strings[i] == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
    event.strings.emplace_back(strings[i]);
  }
  // This record lives outside s.m, which is how it outlasts a reset. It and the trace entry must
  // read the event before the std::move below empties it.
  s.events_written.insert({event.source, event.event_id});
  StandinTrace entry;
  entry.kind = StandinTraceKind::kEvent;
  entry.name = event.source;
  entry.id = event_id;
  entry.type = type;
  entry.by_monitor = monitor_thread();
  trace(entry);
  s.m.events.push_back(std::move(event));
  s.cv.notify_all();
  return TRUE;
}

BOOL DeregisterEventSource(HANDLE source) {
  if (injected(Call::DeregisterEventSource)) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // erase returns 0 for a value that is not open, so deregistering the same source twice fails the
  // second time as a bad handle.
  if (s.m.event_sources.erase(value_of(source)) == 0) return bad_handle(FALSE);
  s.cv.notify_all();
  return TRUE;
}

// --- Test side ------------------------------------------------------------------------

std::vector<StandinEvent> standin_events() {
  return read_machine([](const Machine& m) { return m.events; });
}

size_t standin_event_count() {
  return read_machine([](const Machine& m) { return m.events.size(); });
}

bool standin_wait_events(size_t count, int bound_ms) {
  State& s = g();
  Lock lk(s.mu);
  // The wait gives up the mutex while it sleeps, so ReportEventA can add an event and wake it.
  // More events than asked for also satisfy it; false means the bound passed first.
  return s.cv.wait_until(lk, deadline_after(bound_ms), [&] { return s.m.events.size() >= count; });
}

std::set<DWORD> standin_identifiers_written_in_run(const std::string& source) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::set<DWORD> written;
  for (const auto& event : s.events_written) {
    // The source must match exactly, case included. An identifier reported several times appears
    // once in the result.
    if (event.first == source) written.insert(event.second);
  }
  return written;
}

int standin_open_event_sources() {
  return read_machine([](const Machine& m) { return static_cast<int>(m.event_sources.size()); });
}
