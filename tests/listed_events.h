// The rows of common/event_list.def as the native tests read them: the one list of
// the events nvxcheck writes, which the tests hold every other list of them to.
#ifndef NVXCHECK_TESTS_LISTED_EVENTS_H_
#define NVXCHECK_TESTS_LISTED_EVENTS_H_

#include <stddef.h>

#include <string>

#include "common/event_ids.h"

struct ListedEvent {
  const char* constant;
  DWORD id;
  const char* symbol;  // of its message in host/messages.mc
  WORD types;  // every type it may be written with
  size_t strings;
};

inline constexpr ListedEvent kListedEvents[] = {
#define NVX_EVENT(constant, identifier, symbol, types, strings) \
  {#constant, constant, #symbol, types, strings},
#include "common/event_list.def"
#undef NVX_EVENT
};

// The row of identifier `id`; null when no row has it.
inline const ListedEvent* listed_event(DWORD id) {
  for (const ListedEvent& event : kListedEvents) {
    if (event.id == id) return &event;
  }
  return nullptr;
}

// How the README's tables name `type`: "Error", "Warning" or "Information".
inline const char* listed_type_name(WORD type) {
  if (type == EVENTLOG_ERROR_TYPE) return "Error";
  if (type == EVENTLOG_WARNING_TYPE) return "Warning";
  if (type == EVENTLOG_INFORMATION_TYPE) return "Information";
  return "(no such type)";
}

// Whether an event of `row` may be written with `type`, one type alone.
inline bool listed_with_type(const ListedEvent& row, WORD type) {
  return std::string(listed_type_name(type)) != "(no such type)" && (row.types & type) == type;
}

#endif  // NVXCHECK_TESTS_LISTED_EVENTS_H_
