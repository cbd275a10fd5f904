// Identifiers of the events nvxcheck writes, one constant for each row of
// common/event_list.def, which says each one's type and strings. Each is a message of
// the message table compiled into the executable (host/messages.mc), which Event
// Viewer uses to render the event's strings; the numbers here and there must agree.
#ifndef NVXCHECK_COMMON_EVENT_IDS_H_
#define NVXCHECK_COMMON_EVENT_IDS_H_

#include "platform/win32_api.h"

#define NVX_EVENT(constant, identifier, symbol, type, strings) const DWORD constant = identifier;
#include "common/event_list.def"
#undef NVX_EVENT

#endif  // NVXCHECK_COMMON_EVENT_IDS_H_
