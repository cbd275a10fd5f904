// The service manager's database and the calls on it: its handles and the access
// they grant, the entries with their configuration and state, start requests,
// deletion, enumeration, and the description and failure actions of an entry.
#include <algorithm>
#include <cstring>

#include "tests/standin/standin_internal.h"
#include "tests/standin/standin_scm_internal.h"

using namespace standin;

namespace {

// Values the product never names but the platform uses.
constexpr DWORD kServiceDisabled = 4;
constexpr DWORD kStandardRead = 0x20000;
constexpr DWORD kGenericAll = 0x10000000;
constexpr DWORD kScManagerLock = 0x0008;
constexpr DWORD kScManagerQueryLockStatus = 0x0010;
constexpr DWORD kScManagerModifyBootConfig = 0x0020;
constexpr DWORD kServiceQueryConfig = 0x0001;
constexpr DWORD kServiceChangeConfig = 0x0002;
constexpr DWORD kServiceEnumerateDependents = 0x0008;
constexpr DWORD kServiceStop = 0x0020;
constexpr DWORD kServicePauseContinue = 0x0040;
constexpr DWORD kServiceInterrogate = 0x0080;
constexpr DWORD kServiceUserDefinedControl = 0x0100;
constexpr DWORD kServiceInteractiveProcess = 0x0100;

DWORD map_scm_access(DWORD access) {
  DWORD granted = access & 0x0FFFFFFFu;
  if (access & GENERIC_READ)
    granted |= kStandardRead | SC_MANAGER_ENUMERATE_SERVICE | kScManagerQueryLockStatus;
  if (access & GENERIC_WRITE)
    granted |= kStandardRead | SC_MANAGER_CREATE_SERVICE | kScManagerModifyBootConfig;
  if (access & GENERIC_EXECUTE) granted |= kStandardRead | SC_MANAGER_CONNECT | kScManagerLock;
  if (access & kGenericAll) granted |= SC_MANAGER_ALL_ACCESS;
  return granted;
}

}  // namespace

// What the service manager's calls and its test side share (standin_scm_internal.h).
namespace standin {

DWORD map_service_access(DWORD access) {
  DWORD granted = access & 0x0FFFFFFFu;
  if (access & GENERIC_READ)
    granted |= kStandardRead | kServiceQueryConfig | SERVICE_QUERY_STATUS | kServiceInterrogate |
               kServiceEnumerateDependents;
  if (access & GENERIC_WRITE) granted |= kStandardRead | kServiceChangeConfig;
  if (access & GENERIC_EXECUTE)
    granted |= kStandardRead | SERVICE_START | kServiceStop | kServicePauseContinue |
               kServiceUserDefinedControl;
  if (access & kGenericAll) granted |= SERVICE_ALL_ACCESS;
  return granted;
}

std::shared_ptr<Service> find_service(const std::string& name) {
  std::string key = lower(name);
  for (const auto& service : g().m.services) {
    if (lower(service->name) == key) return service;
  }
  return nullptr;
}

// The platform drops a deleted service's entry once it is stopped and the last handle
// to it is closed; until then it stays listed, marked for delete.
void remove_if_deleted(const std::shared_ptr<Service>& service) {
  if (!service->marked_for_delete || service->removed || service->state != SERVICE_STOPPED ||
      service->open_handles > 0) {
    return;
  }
  service->removed = true;
  StandinTrace removed;
  removed.kind = StandinTraceKind::kRemoved;
  removed.name = service->name;
  trace(removed);
  auto& services = g().m.services;
  for (size_t i = 0; i < services.size(); ++i) {
    if (services[i] == service) {
      services.erase(services.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
}

SERVICE_STATUS status_of(const Service& service) {
  if (service.reported) return service.status;
  SERVICE_STATUS status{};
  status.dwServiceType = service.config.service_type;
  status.dwCurrentState = service.state;
  if (service.state == SERVICE_STOPPED && !service.ever_started) {
    status.dwWin32ExitCode = ERROR_SERVICE_NEVER_STARTED;
  }
  if (service.state == SERVICE_RUNNING || service.state == SERVICE_PAUSED) {
    status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
  }
  return status;
}

ScObject* find_sc(SC_HANDLE handle, ScKind kind) {
  auto& handles = g().m.sc_handles;
  auto it = handles.find(value_of(handle));
  if (it == handles.end() || it->second.kind != kind) return nullptr;
  return &it->second;
}

SC_HANDLE open_service_handle(const std::shared_ptr<Service>& service, DWORD access) {
  uintptr_t value = new_handle_value();
  g().m.sc_handles[value] = ScObject{ScKind::kService, map_service_access(access), service};
  g().m.sc_handles[value].process = owner_process();
  ++service->open_handles;
  return reinterpret_cast<SC_HANDLE>(value);
}

void traced_creation(const Service& service) {
  StandinTrace created;
  created.kind = StandinTraceKind::kCreated;
  created.name = service.name;
  trace(created);
  StandinTrace type;
  type.kind = StandinTraceKind::kStartType;
  type.name = service.name;
  type.state = service.config.start_type;
  type.ok = service.delayed_auto_start;
  trace(type);
}

std::shared_ptr<Service> new_service(const std::string& name) {
  auto service = std::make_shared<Service>();
  service->name = name;
  service->state = SERVICE_STOPPED;
  service->process_id = g().m.next_process_id++;
  return service;
}

// The SERVICE_NOTIFY_ bit of a state.
DWORD state_bit(DWORD state) {
  return state >= SERVICE_STOPPED && state <= SERVICE_PAUSED ? 1u << (state - 1) : 0;
}

SERVICE_STATUS_PROCESS process_status_of(const Service& service) {
  SERVICE_STATUS status = status_of(service);
  SERVICE_STATUS_PROCESS process{};
  process.dwServiceType = status.dwServiceType;
  process.dwCurrentState = status.dwCurrentState;
  process.dwControlsAccepted = status.dwControlsAccepted;
  process.dwWin32ExitCode = status.dwWin32ExitCode;
  process.dwServiceSpecificExitCode = status.dwServiceSpecificExitCode;
  process.dwCheckPoint = status.dwCheckPoint;
  process.dwWaitHint = status.dwWaitHint;
  process.dwProcessId = status.dwCurrentState == SERVICE_STOPPED ? 0 : service.process_id;
  return process;
}

// Moves the pending registration at `index` to its thread's queue of APCs, with the
// service's status as it is now. It leaves the pending list for good, so that its
// callback runs once and nothing more is told until the caller registers again
// (windows-facts.md, section 6: "You must call again after every callback"; section
// 17: "A registration's callback runs once").
void queue_notification(size_t index, DWORD triggered) {
  Machine& m = g().m;
  std::shared_ptr<Notification> notification = m.notifications[index];
  m.notifications.erase(m.notifications.begin() + static_cast<std::ptrdiff_t>(index));
  notification->triggered = triggered;
  notification->status = process_status_of(*notification->service);
  m.apcs.push_back(notification);
  g().cv.notify_all();
}

// DeleteService, whoever calls it: the entry is marked, registrations that asked for
// it hear so, and it goes once it is stopped and no handle is left.
void mark_for_delete(const std::shared_ptr<Service>& service) {
  service->marked_for_delete = true;
  StandinTrace marked;
  marked.kind = StandinTraceKind::kMarked;
  marked.name = service->name;
  trace(marked);
  auto& pending = g().m.notifications;
  for (size_t i = 0; i < pending.size();) {
    if (pending[i]->service == service && (pending[i]->mask & SERVICE_NOTIFY_DELETE_PENDING)) {
      queue_notification(i, SERVICE_NOTIFY_DELETE_PENDING);
    } else {
      ++i;
    }
  }
  remove_if_deleted(service);
  g().cv.notify_all();
}

// Where a test asks for it, a service-manager call runs the APCs queued to its caller
// on its way out, as the platform's may in the alertable wait of its RPC; then the
// call's return is recorded, and the hook after it runs. Declared first in a call, so
// that it acts once the call has let go of the lock; the call's last error stays as
// the call left it. The call marks its success, and what a status query gave.
struct RunsApcsOnReturn {
  explicit RunsApcsOnReturn(Call call) : call_(call) {}
  RunsApcsOnReturn(const RunsApcsOnReturn&) = delete;
  RunsApcsOnReturn& operator=(const RunsApcsOnReturn&) = delete;
  void succeeded(DWORD state = 0) {
    ok_ = true;
    state_ = state;
  }
  // The service the call reached.
  void names(const std::string& name) { name_ = name; }
  ~RunsApcsOnReturn() {
    {
      State& s = g();
      Lock lk(s.mu);
      if (over_for_caller()) return;
      if (s.m.scm_calls_run_apcs && !tl_in_hook) {
        DWORD error = tl_last_error;
        run_queued_apcs(lk);
        tl_last_error = error;
      }
    }
    after_call(call_, name_, ok_, tl_last_error, state_);
  }

 private:
  Call call_;
  std::string name_;
  bool ok_ = false;
  DWORD state_ = 0;
};

}  // namespace standin

// --- Win32 ----------------------------------------------------------------------------

SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access) {
  RunsApcsOnReturn alertable(Call::OpenSCManagerA);
  if (injected(Call::OpenSCManagerA)) return nullptr;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.last_scm_access = access;
  // There is no network here: any other machine is out of reach.
  if (machine != nullptr && machine[0] != '\0') return fail(RPC_S_SERVER_UNAVAILABLE, nullptr);
  // The failed database exists but cannot be opened; no other name is a database.
  if (database != nullptr && lower(database) == "servicesfailed") {
    return fail(ERROR_DATABASE_DOES_NOT_EXIST, nullptr);
  }
  if (database != nullptr && lower(database) != "servicesactive") {
    return fail(ERROR_INVALID_NAME, nullptr);
  }
  uintptr_t value = new_handle_value();
  // The platform grants connect access to every caller of this function.
  s.m.sc_handles[value] =
      ScObject{ScKind::kManager, map_scm_access(access) | SC_MANAGER_CONNECT, nullptr};
  s.m.sc_handles[value].process = owner_process();
  alertable.succeeded();
  return reinterpret_cast<SC_HANDLE>(value);
}

SC_HANDLE OpenServiceA(SC_HANDLE scm, LPCSTR name, DWORD access) {
  RunsApcsOnReturn alertable(Call::OpenServiceA);
  if (injected(Call::OpenServiceA)) return nullptr;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  if (find_sc(scm, ScKind::kManager) == nullptr) return bad_handle<SC_HANDLE>(nullptr);
  s.m.last_service_access = access;
  if (name == nullptr) return fail(ERROR_INVALID_NAME, nullptr);
  ++s.m.service_calls[lower(name)].opens;
  alertable.names(name);
  std::shared_ptr<Service> service = find_service(name);
  if (service == nullptr) return fail(ERROR_SERVICE_DOES_NOT_EXIST, nullptr);
  alertable.succeeded();
  // An entry marked for deletion is still listed, and opens as any other until it goes
  // (windows-facts.md, part one, OpenServiceA: "OpenServiceA still succeeds"; section
  // 17).
  return open_service_handle(service, access);
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  RunsApcsOnReturn alertable(Call::QueryServiceStatus);
  if (injected(Call::QueryServiceStatus)) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  ScObject* object = find_sc(service, ScKind::kService);
  if (object == nullptr) return bad_handle(FALSE);
  ++s.m.service_calls[lower(object->service->name)].queries;
  alertable.names(object->service->name);
  if (status == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
  if (!(object->granted & SERVICE_QUERY_STATUS)) return fail(ERROR_ACCESS_DENIED, FALSE);
  // A handle to a service deleted since still answers, with the last state it had.
  *status = status_of(*object->service);
  alertable.succeeded(status->dwCurrentState);
  return TRUE;
}

BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv) {
  (void)argc;
  (void)argv;
  RunsApcsOnReturn alertable(Call::StartServiceA);
  // An injected failure still counts as a start request for the service named.
  bool injected_failure = injected(Call::StartServiceA);
  State& s = g();
  Lock lk(s.mu);
  ScObject* object = find_sc(service, ScKind::kService);
  if (object == nullptr) return injected_failure ? FALSE : bad_handle(FALSE);
  std::shared_ptr<Service> kept = object->service;
  Service& entry = *kept;
  alertable.names(entry.name);
  ++s.m.start_requests[lower(entry.name)];
  s.cv.notify_all();
  if (injected_failure) return FALSE;
  if (!(object->granted & SERVICE_START)) return fail(ERROR_ACCESS_DENIED, FALSE);
  if (entry.marked_for_delete) return fail(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
  if (entry.config.start_type == kServiceDisabled) return fail(ERROR_SERVICE_DISABLED, FALSE);
  if (s.m.shutting_down) return fail(ERROR_SHUTDOWN_IN_PROGRESS, FALSE);
  if (entry.state != SERVICE_STOPPED) return fail(ERROR_SERVICE_ALREADY_RUNNING, FALSE);
  // What a start that fails before the process connects leaves in place.
  SERVICE_STATUS before = status_of(entry);
  bool started_before = entry.ever_started;
  entry.ever_started = true;
  if (entry.program != nullptr) {
    if (!start_service_process(lk, kept)) return FALSE;
    alertable.succeeded();
    return TRUE;
  }
  auto outcome = s.m.start_outcomes.find(lower(entry.name));
  unsigned long long connect_delay = s.m.connect_delays[lower(entry.name)];
  if (connect_delay > 0 &&
      (outcome == s.m.start_outcomes.end() || outcome->second != kStandinStartTimesOut)) {
    // A process slow to connect: the request waits for it, in the manager's own status.
    set_service_status(kept, SERVICE_STATUS{entry.config.service_type, SERVICE_START_PENDING,
                                            0, 0, 0, 0, kStartWaitHintMs});
    unsigned long long connected = s.m.now + connect_delay;
    block(lk, WaitKind::kObject, [&] { return s.m.now >= connected; });
    if (ending_here(lk)) return fail(ERROR_SERVICE_REQUEST_TIMEOUT, FALSE);
  }
  DWORD exit_code = s.m.start_exit_codes[lower(entry.name)];
  if (outcome != s.m.start_outcomes.end() && outcome->second == SERVICE_STOPPED &&
      exit_code != ERROR_SUCCESS) {
    // A process that ends as it starts: start pending, then stopped with its code.
    set_service_state(kept, SERVICE_START_PENDING);
    set_service_status(kept, SERVICE_STATUS{entry.config.service_type, SERVICE_STOPPED, 0,
                                            exit_code, 0, 0, 0});
    alertable.succeeded();
    return TRUE;
  }
  if (outcome == s.m.start_outcomes.end() || outcome->second != kStandinStartTimesOut) {
    set_service_state(kept,
                      outcome == s.m.start_outcomes.end() ? SERVICE_RUNNING : outcome->second);
    alertable.succeeded();
    return TRUE;
  }
  // A process that never connects: the manager shows its own status for it meanwhile,
  // waits for it, then gives up. Microsoft documents no exit code for that end, and
  // Wine's tests record only that a failed start leaves the service stopped with no
  // process; this leaves the exit codes the entry had before the start, 1077 for one
  // never started since boot, which a service that never ran cannot have replaced.
  set_service_status(kept, SERVICE_STATUS{entry.config.service_type, SERVICE_START_PENDING, 0,
                                          0, 0, 0, kStartWaitHintMs});
  unsigned long long deadline = s.m.now + kStandinServiceStartTimeoutMs;
  block(lk, WaitKind::kObject, [&] { return s.m.now >= deadline; });
  if (ending_here(lk)) return fail(ERROR_SERVICE_REQUEST_TIMEOUT, FALSE);
  set_service_status(kept, SERVICE_STATUS{entry.config.service_type, SERVICE_STOPPED, 0,
                                          before.dwWin32ExitCode,
                                          before.dwServiceSpecificExitCode, 0, 0});
  entry.ever_started = started_before;
  remove_if_deleted(kept);
  return fail(ERROR_SERVICE_REQUEST_TIMEOUT, FALSE);
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  RunsApcsOnReturn alertable(Call::CloseServiceHandle);
  if (injected(Call::CloseServiceHandle)) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.m.sc_handles.find(value_of(handle));
  if (it == s.m.sc_handles.end()) return bad_handle(FALSE);
  std::shared_ptr<Service> service = it->second.service;
  if (service != nullptr) {
    ++s.m.service_calls[lower(service->name)].closes;
    alertable.names(service->name);
  }
  s.m.sc_handles.erase(it);
  // What was registered through the handle and not yet told is cancelled; a callback
  // already queued to its thread still runs there, since the close only stops further
  // ones being queued (windows-facts.md, section 6: "once it succeeds, no further APCs
  // are queued").
  uintptr_t closed = value_of(handle);
  drop_pending_notifications_if(
      [closed](const std::shared_ptr<Notification>& n) { return n->handle == closed; });
  if (service != nullptr) {
    --service->open_handles;
    remove_if_deleted(service);
  }
  s.cv.notify_all();
  alertable.succeeded();
  return TRUE;
}

SC_HANDLE CreateServiceA(SC_HANDLE scm, LPCSTR name, LPCSTR display_name, DWORD access,
                         DWORD service_type, DWORD start_type, DWORD error_control,
                         LPCSTR binary_path, LPCSTR load_order_group, LPDWORD tag_id,
                         LPCSTR dependencies, LPCSTR account, LPCSTR password) {
  RunsApcsOnReturn alertable(Call::CreateServiceA);
  if (injected(Call::CreateServiceA)) return nullptr;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  ScObject* manager = find_sc(scm, ScKind::kManager);
  if (manager == nullptr) return bad_handle<SC_HANDLE>(nullptr);
  if (!(manager->granted & SC_MANAGER_CREATE_SERVICE)) return fail(ERROR_ACCESS_DENIED, nullptr);
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > 256 ||
      std::strpbrk(name, "/\\") != nullptr) {
    return fail(ERROR_INVALID_NAME, nullptr);
  }
  DWORD process_type = service_type & ~kServiceInteractiveProcess;
  bool valid =
      binary_path != nullptr &&
      (process_type == SERVICE_WIN32_OWN_PROCESS || process_type == SERVICE_WIN32_SHARE_PROCESS) &&
      // Boot and system start are for drivers only, and so are tags.
      (start_type == SERVICE_AUTO_START || start_type == SERVICE_DEMAND_START ||
       start_type == kServiceDisabled) &&
      error_control <= 3 && tag_id == nullptr;
  if (!valid) return fail(ERROR_INVALID_PARAMETER, nullptr);
  std::shared_ptr<Service> existing = find_service(name);
  if (existing != nullptr) {
    StandinTrace refused;
    refused.kind = StandinTraceKind::kCreateRefused;
    refused.name = name;
    refused.error =
        existing->marked_for_delete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS;
    trace(refused);
    return fail(refused.error, nullptr);
  }
  std::shared_ptr<Service> service = new_service(name);
  StandinServiceConfig& config = service->config;
  config.service_type = service_type;
  config.start_type = start_type;
  config.error_control = error_control;
  config.binary_path = binary_path;
  config.load_order_group_null = load_order_group == nullptr;
  config.tag_null = tag_id == nullptr;
  config.dependencies_null = dependencies == nullptr;
  config.account_null = account == nullptr;
  config.password_null = password == nullptr;
  config.display_name = display_name != nullptr ? display_name : name;
  s.m.services.push_back(service);
  traced_creation(*service);
  s.m.last_service_access = access;
  s.cv.notify_all();
  alertable.succeeded();
  return open_service_handle(service, access);
}

BOOL DeleteService(SC_HANDLE service) {
  RunsApcsOnReturn alertable(Call::DeleteService);
  if (injected(Call::DeleteService)) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  ScObject* object = find_sc(service, ScKind::kService);
  if (object == nullptr) return bad_handle(FALSE);
  if (!(object->granted & DELETE)) return fail(ERROR_ACCESS_DENIED, FALSE);
  if (object->service->marked_for_delete) return fail(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
  mark_for_delete(object->service);
  return TRUE;
}

BOOL EnumServicesStatusA(SC_HANDLE scm, DWORD service_type, DWORD service_state,
                         LPENUM_SERVICE_STATUSA services, DWORD buffer_size, LPDWORD bytes_needed,
                         LPDWORD services_returned, LPDWORD resume_handle) {
  RunsApcsOnReturn alertable(Call::EnumServicesStatusA);
  if (injected(Call::EnumServicesStatusA)) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  ScObject* manager = find_sc(scm, ScKind::kManager);
  if (manager == nullptr) return bad_handle(FALSE);
  if (!(manager->granted & SC_MANAGER_ENUMERATE_SERVICE)) return fail(ERROR_ACCESS_DENIED, FALSE);
  if (bytes_needed == nullptr || services_returned == nullptr || service_type == 0 ||
      service_state == 0 || (service_state & ~static_cast<DWORD>(SERVICE_STATE_ALL)) != 0) {
    return fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  std::vector<std::shared_ptr<Service>> matches;
  size_t skip = resume_handle != nullptr ? *resume_handle : 0;
  for (const auto& service : s.m.services) {
    bool stopped = service->state == SERVICE_STOPPED;
    bool state_matches = (service_state & (stopped ? SERVICE_INACTIVE : SERVICE_ACTIVE)) != 0;
    if ((service->config.service_type & service_type) == 0 || !state_matches) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    matches.push_back(service);
  }
  const size_t record = sizeof(ENUM_SERVICE_STATUSA);
  auto size_of = [](const Service& service) {
    return record + service.name.size() + 1 + service.config.display_name.size() + 1;
  };
  // The records that fit go out; the rest are left to a call that resumes after them.
  size_t fit = 0, used = 0, rest = 0;
  for (const auto& service : matches) {
    size_t size = size_of(*service);
    if (rest == 0 && services != nullptr && used + size <= buffer_size) {
      used += size;
      ++fit;
    } else {
      rest += size;
    }
  }
  size_t first = resume_handle != nullptr ? *resume_handle : 0;
  matches.resize(fit);
  *bytes_needed = static_cast<DWORD>(rest);
  *services_returned = static_cast<DWORD>(fit);
  if (resume_handle != nullptr) *resume_handle = rest > 0 ? static_cast<DWORD>(first + fit) : 0;
  if (matches.empty()) return rest > 0 ? fail(ERROR_MORE_DATA, FALSE) : TRUE;
  // Records first, then the strings they point at; memcpy, as the caller's buffer
  // need not be aligned for the record type.
  char* base = reinterpret_cast<char*>(services);
  char* text = base + matches.size() * record;
  for (size_t i = 0; i < matches.size(); ++i) {
    ENUM_SERVICE_STATUSA entry{};
    const std::string& name = matches[i]->name;
    const std::string& display = matches[i]->config.display_name;
    entry.lpServiceName = text;
    std::memcpy(text, name.c_str(), name.size() + 1);
    text += name.size() + 1;
    entry.lpDisplayName = text;
    std::memcpy(text, display.c_str(), display.size() + 1);
    text += display.size() + 1;
    entry.ServiceStatus = status_of(*matches[i]);
    std::memcpy(base + i * record, &entry, record);
  }
  return rest > 0 ? fail(ERROR_MORE_DATA, FALSE) : TRUE;
}


BOOL ChangeServiceConfig2A(SC_HANDLE service, DWORD info_level, LPVOID info) {
  RunsApcsOnReturn alertable(Call::ChangeServiceConfig2A);
  if (injected(Call::ChangeServiceConfig2A)) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  ScObject* object = find_sc(service, ScKind::kService);
  if (object == nullptr) return bad_handle(FALSE);
  // A platform without the level refuses it before it looks at the handle's rights.
  if (info_level == SERVICE_CONFIG_FAILURE_ACTIONS_FLAG && s.m.failure_actions_flag_refusal != 0) {
    return fail(s.m.failure_actions_flag_refusal, FALSE);
  }
  if (info_level == SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO &&
      s.m.required_privileges_refusal != 0) {
    return fail(s.m.required_privileges_refusal, FALSE);
  }
  if (!(object->granted & kServiceChangeConfig)) return fail(ERROR_ACCESS_DENIED, FALSE);
  if (object->service->marked_for_delete) return fail(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
  StandinServiceConfig2& config = object->service->config2;
  // A null text leaves that part as it was; an empty one removes it.
  switch (info_level) {
    case SERVICE_CONFIG_DESCRIPTION: {
      if (info == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
      const SERVICE_DESCRIPTIONA* description = static_cast<const SERVICE_DESCRIPTIONA*>(info);
      if (description->lpDescription != nullptr) config.description = description->lpDescription;
      return TRUE;
    }
    case SERVICE_CONFIG_FAILURE_ACTIONS: {
      if (info == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
      const SERVICE_FAILURE_ACTIONSA* actions = static_cast<const SERVICE_FAILURE_ACTIONSA*>(info);
      if (actions->lpsaActions != nullptr) {
        // Restarting the service is asked of the service manager through this handle.
        for (DWORD i = 0; i < actions->cActions; ++i) {
          if (actions->lpsaActions[i].Type == SC_ACTION_RESTART &&
              !(object->granted & SERVICE_START)) {
            return fail(ERROR_ACCESS_DENIED, FALSE);
          }
        }
        config.reset_period = actions->cActions == 0 ? 0 : actions->dwResetPeriod;
        config.actions.assign(actions->lpsaActions, actions->lpsaActions + actions->cActions);
      }
      if (actions->lpRebootMsg != nullptr) config.reboot_message = actions->lpRebootMsg;
      if (actions->lpCommand != nullptr) config.command = actions->lpCommand;
      return TRUE;
    }
    case SERVICE_CONFIG_DELAYED_AUTO_START_INFO:
      if (info == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
      // Kept whatever the start type; it matters only for an automatic one.
      config.delayed_auto_start =
          static_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(info)->fDelayedAutostart;
      return TRUE;
    case SERVICE_CONFIG_FAILURE_ACTIONS_FLAG:
      if (info == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
      config.failure_actions_on_non_crash_failures =
          static_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(info)->fFailureActionsOnNonCrashFailures;
      return TRUE;
    case SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO: {
      // Microsoft documents no meaning for a null list: refused, so that nothing
      // relies on one.
      if (info == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
      const char* names =
          static_cast<const SERVICE_REQUIRED_PRIVILEGES_INFOA*>(info)->pmszRequiredPrivileges;
      if (names == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
      // A multi-string: names up to the empty one.
      std::vector<std::string> privileges;
      for (const char* name = names; *name != '\0'; name += std::strlen(name) + 1) {
        privileges.push_back(name);
      }
      config.required_privileges = privileges;
      config.privileges_stated = true;
      return TRUE;
    }
    default:
      return fail(ERROR_INVALID_LEVEL, FALSE);
  }
}

namespace {

// Copies `text` and its terminator to `*cursor` and moves it on; where it points.
LPSTR put_text(char** cursor, const std::string& text) {
  LPSTR at = *cursor;
  std::memcpy(at, text.c_str(), text.size() + 1);
  *cursor += text.size() + 1;
  return at;
}

}  // namespace

BOOL QueryServiceConfigA(SC_HANDLE service, LPQUERY_SERVICE_CONFIGA config, DWORD size,
                         LPDWORD needed) {
  RunsApcsOnReturn alertable(Call::QueryServiceConfigA);
  if (injected(Call::QueryServiceConfigA)) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  ScObject* object = find_sc(service, ScKind::kService);
  if (object == nullptr) return bad_handle(FALSE);
  if (!(object->granted & kServiceQueryConfig)) return fail(ERROR_ACCESS_DENIED, FALSE);
  // As QueryServiceConfig2A's page and Wine's tests have it for a missing size.
  if (needed == nullptr) return fail(ERROR_INVALID_ADDRESS, FALSE);
  alertable.names(object->service->name);
  const StandinServiceConfig& entry = object->service->config;
  // The account an entry made without one runs as; no group; no dependencies, an
  // empty multi-string.
  const std::string account = "LocalSystem";
  DWORD total = static_cast<DWORD>(sizeof(QUERY_SERVICE_CONFIGA) + entry.binary_path.size() + 1 +
                                   1 + 2 + account.size() + 1 + entry.display_name.size() + 1);
  if (config == nullptr || size < total) {
    *needed = total;
    return fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  QUERY_SERVICE_CONFIGA record{};
  record.dwServiceType = entry.service_type;
  record.dwStartType = entry.start_type;
  record.dwErrorControl = entry.error_control;
  char* text = reinterpret_cast<char*>(config) + sizeof record;
  record.lpBinaryPathName = put_text(&text, entry.binary_path);
  record.lpLoadOrderGroup = put_text(&text, "");
  record.lpDependencies = text;
  *text++ = '\0';
  *text++ = '\0';
  record.lpServiceStartName = put_text(&text, account);
  record.lpDisplayName = put_text(&text, entry.display_name);
  *config = record;
  alertable.succeeded();
  return TRUE;
}

BOOL QueryServiceConfig2A(SC_HANDLE service, DWORD info_level, BYTE* buffer, DWORD size,
                          LPDWORD needed) {
  RunsApcsOnReturn alertable(Call::QueryServiceConfig2A);
  if (injected(Call::QueryServiceConfig2A)) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  ScObject* object = find_sc(service, ScKind::kService);
  if (object == nullptr) return bad_handle(FALSE);
  // An unknown level is refused before anything else is looked at (Wine's tests).
  alertable.names(object->service->name);
  if (info_level != SERVICE_CONFIG_DELAYED_AUTO_START_INFO) return fail(ERROR_INVALID_LEVEL, FALSE);
  if (!(object->granted & kServiceQueryConfig)) return fail(ERROR_ACCESS_DENIED, FALSE);
  if (needed == nullptr) return fail(ERROR_INVALID_ADDRESS, FALSE);
  *needed = sizeof(SERVICE_DELAYED_AUTO_START_INFO);
  if (buffer == nullptr || size < sizeof(SERVICE_DELAYED_AUTO_START_INFO)) {
    return fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  SERVICE_DELAYED_AUTO_START_INFO info{object->service->config2.delayed_auto_start};
  std::memcpy(buffer, &info, sizeof info);
  alertable.succeeded();
  return TRUE;
}

DWORD NotifyServiceStatusChangeW(SC_HANDLE service, DWORD mask, PSERVICE_NOTIFYW notify) {
  RunsApcsOnReturn alertable(Call::NotifyServiceStatusChangeW);
  if (injected(Call::NotifyServiceStatusChangeW)) return tl_last_error;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.m.sc_handles.find(value_of(service));
  if (it == s.m.sc_handles.end()) return bad_handle<DWORD>(ERROR_INVALID_HANDLE);
  ScObject& object = it->second;
  // Creations and deletions, which a manager handle is told of, are not modelled.
  if (object.kind != ScKind::kService) {
    return fail<DWORD>(ERROR_CALL_NOT_IMPLEMENTED, ERROR_CALL_NOT_IMPLEMENTED);
  }
  if (!(object.granted & SERVICE_QUERY_STATUS)) {
    return fail<DWORD>(ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED);
  }
  if (notify == nullptr || notify->dwVersion != SERVICE_NOTIFY_STATUS_CHANGE ||
      notify->pfnNotifyCallback == nullptr || mask == 0) {
    return fail<DWORD>(ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER);
  }
  std::shared_ptr<Service> entry = object.service;
  alertable.names(entry->name);
  if (entry->marked_for_delete) {
    return fail<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE, ERROR_SERVICE_MARKED_FOR_DELETE);
  }
  // The buffer must stay as it is until its callback has run or the request is
  // cancelled, and must not be reused across calls (../shared/windows-facts.md,
  // section 6): one still held by a registration pending or queued is recorded, as
  // what the platform leaves undefined.
  bool reused = false;
  for (const auto& n : s.m.notifications) reused |= n->notify == notify;
  for (const auto& n : s.m.apcs) reused |= n->notify == notify;
  if (reused) {
    StandinTrace record;
    record.kind = StandinTraceKind::kBufferReused;
    record.name = entry->name;
    trace(record);
  }
  auto registration = std::make_shared<Notification>();
  registration->handle = value_of(service);
  registration->service = entry;
  registration->mask = mask;
  registration->notify = notify;
  registration->thread = std::this_thread::get_id();
  s.m.notifications.push_back(registration);
  // A state the service is in already is due at once, unless this handle was told of
  // it and the service has not left it since.
  service_changed(entry);
  alertable.succeeded();
  return ERROR_SUCCESS;
}
