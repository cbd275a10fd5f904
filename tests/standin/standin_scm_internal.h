// What the stand-in's service-manager calls (standin_scm.cc) share with the side of
// it that follows an entry's life and serves the tests (standin_scm_state.cc). Every
// function here runs with the machine's lock held.
#ifndef NVXCHECK_TESTS_STANDIN_STANDIN_SCM_INTERNAL_H_
#define NVXCHECK_TESTS_STANDIN_STANDIN_SCM_INTERNAL_H_

#include <algorithm>
#include <memory>
#include <string>

#include "tests/standin/standin_internal.h"

namespace standin {

// The entry named `name`, case-insensitively; null when there is none.
std::shared_ptr<Service> find_service(const std::string& name);
// Removes an entry marked for deletion once it is stopped and no handle is left.
void remove_if_deleted(const std::shared_ptr<Service>& service);
// The entry's status as QueryServiceStatus gives it.
SERVICE_STATUS status_of(const Service& service);
// Records the creation of `service` and its start type.
void traced_creation(const Service& service);
// A new entry of `name`, stopped, never started since the machine's start.
std::shared_ptr<Service> new_service(const std::string& name);
// The SERVICE_NOTIFY_* bit of `state`.
DWORD state_bit(DWORD state);
// Moves the pending registration at `index` to its thread's queue of APCs.
void queue_notification(size_t index, DWORD triggered);
// DeleteService, whoever calls it.
void mark_for_delete(const std::shared_ptr<Service>& service);

// Cancels the registrations that `drop` picks, pending or queued to their thread.
template <typename Drop>
void drop_notifications_if(Drop drop) {
  Machine& m = g().m;
  m.notifications.erase(std::remove_if(m.notifications.begin(), m.notifications.end(), drop),
                        m.notifications.end());
  m.apcs.erase(std::remove_if(m.apcs.begin(), m.apcs.end(), drop), m.apcs.end());
}

// Cancels the registrations that `drop` picks that are still pending; those queued to
// their thread already stay queued.
template <typename Drop>
void drop_pending_notifications_if(Drop drop) {
  Machine& m = g().m;
  m.notifications.erase(std::remove_if(m.notifications.begin(), m.notifications.end(), drop),
                        m.notifications.end());
}

}  // namespace standin

#endif  // NVXCHECK_TESTS_STANDIN_STANDIN_SCM_INTERNAL_H_
