// The machine's record, the hook at the monitor's calls, a shutdown that can be
// called off, and a service manager that is lost and comes back: what the explorer
// of sequences (tests/explorer/) stands on.
#include "tests/standin/standin_test_service.h"

#include <string>
#include <vector>

namespace {

using namespace standin_test;

SC_HANDLE open_norvaxis(DWORD access) {
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceA(scm, "Norvaxis", access);
  CloseServiceHandle(scm);
  return service;
}

// A shutdown /t N refuses starts from its beginning; /a within N calls it off, and
// starts are taken again; past N nothing calls it off.
TEST_F(Standin, AShutdownCanBeCalledOffWithinItsTimeOutOnly) {
  standin_add_service("Norvaxis", SERVICE_STOPPED);
  SC_HANDLE service = open_norvaxis(SERVICE_START);
  standin_begin_shutdown(120000);
  SetLastError(0xBEEF);
  EXPECT_FALSE(StartServiceA(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHUTDOWN_IN_PROGRESS));
  standin_advance(119000);
  EXPECT_TRUE(standin_call_off_shutdown());
  EXPECT_FALSE(standin_call_off_shutdown());
  EXPECT_TRUE(StartServiceA(service, 0, nullptr));
  standin_set_service_state("Norvaxis", SERVICE_STOPPED);

  standin_begin_shutdown(120000);
  standin_advance(120000);
  EXPECT_FALSE(standin_call_off_shutdown());
  SetLastError(0xBEEF);
  EXPECT_FALSE(StartServiceA(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHUTDOWN_IN_PROGRESS));
  // A shutdown with no time-out cannot be called off either.
  standin_set_shutting_down(false);
  standin_set_shutting_down(true);
  EXPECT_FALSE(standin_call_off_shutdown());
  CloseServiceHandle(service);
}

// While the manager is lost its calls fail with 1722, a close still lets go; back,
// the handles open before work again.
TEST_F(Standin, ALostServiceManagerRefusesEveryCallButACloseUntilItIsBack) {
  standin_add_service("Norvaxis", SERVICE_RUNNING);
  SC_HANDLE service = open_norvaxis(SERVICE_QUERY_STATUS);
  SC_HANDLE other = open_norvaxis(SERVICE_QUERY_STATUS);
  standin_set_manager_lost(true);
  SERVICE_STATUS status{};
  SetLastError(0xBEEF);
  EXPECT_FALSE(QueryServiceStatus(service, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  SetLastError(0xBEEF);
  EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_TRUE(CloseServiceHandle(other));
  standin_set_manager_lost(false);
  EXPECT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  CloseServiceHandle(service);
}

struct Hooked {
  std::vector<std::string> points;
};

DWORD WINAPI query_twice(LPVOID) {
  SC_HANDLE service = open_norvaxis(SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  QueryServiceStatus(service, &status);
  GetTickCount();
  CloseServiceHandle(service);
  return 0;
}

int main_that_starts_a_thread(int, char**) {
  HANDLE thread = CreateThread(nullptr, 0, query_twice, nullptr, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return 0;
}

// The hook runs on the process's thread of CreateThread before each of its calls and
// after each service-manager call, and the record holds them in order with the
// service each reached; what the hook itself calls is neither hooked nor the
// thread's, and a handle it opens is another program's.
TEST_F(Standin, TheHookRunsAtEachCallOfTheProcesssCreatedThreadAndTheRecordHoldsThem) {
  standin_add_service("Norvaxis", SERVICE_RUNNING);
  Hooked hooked;
  SC_HANDLE opened_in_hook = nullptr;
  standin_set_call_hook([&](const char* call, StandinPhase phase) {
    hooked.points.push_back(std::string(phase == StandinPhase::kBefore ? "before " : "after ") + call);
    if (std::string(call) == "QueryServiceStatus" && phase == StandinPhase::kBefore) {
      opened_in_hook = open_norvaxis(SERVICE_QUERY_STATUS);
    }
  });
  standin_start_main(main_that_starts_a_thread, {"main"});
  int status = -1;
  ASSERT_TRUE(standin_wait_main_exit(&status));
  EXPECT_EQ(hooked.points,
            (std::vector<std::string>{"before OpenSCManagerA", "after OpenSCManagerA",
                                      "before OpenServiceA", "after OpenServiceA",
                                      "before CloseServiceHandle", "after CloseServiceHandle",
                                      "before QueryServiceStatus", "after QueryServiceStatus",
                                      "before GetTickCount", "before CloseServiceHandle",
                                      "after CloseServiceHandle"}));
  std::vector<std::string> calls;
  for (const StandinTrace& e : standin_trace()) {
    if (e.kind == StandinTraceKind::kCall) calls.push_back(e.call);
    if (e.kind == StandinTraceKind::kCallEnds && e.call == "QueryServiceStatus") {
      EXPECT_TRUE(e.ok);
      EXPECT_EQ(e.name, "Norvaxis");
      EXPECT_EQ(e.state, static_cast<DWORD>(SERVICE_RUNNING));
    }
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"OpenSCManagerA", "OpenServiceA", "CloseServiceHandle",
                                             "QueryServiceStatus", "GetTickCount",
                                             "CloseServiceHandle"}));
  // The handle opened in the hook is another program's: the process holds none.
  ASSERT_NE(opened_in_hook, nullptr);
  EXPECT_TRUE(standin_process_service_handles().empty());
  CloseServiceHandle(opened_in_hook);
}

}  // namespace
