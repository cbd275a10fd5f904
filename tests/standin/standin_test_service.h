// What the stand-in's own tests share: a fresh machine for every test, and a minimal
// service process shaped as the product is. The product's tests lean on the stand-in
// to model the platform, so a fault in it would let product faults through.
#ifndef NVXCHECK_TESTS_STANDIN_STANDIN_TEST_SERVICE_H_
#define NVXCHECK_TESTS_STANDIN_STANDIN_TEST_SERVICE_H_

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/standin/standin.h"

namespace standin_test {

// Resets the stand-in before and after each test.
class Standin : public ::testing::Test {
 protected:
  void SetUp() override { standin_reset(); }
  void TearDown() override { standin_reset(); }
};

// The handle service_main registered, and the event its stop waits on.
extern std::atomic<SERVICE_STATUS_HANDLE> g_status_handle;
extern std::atomic<HANDLE> g_stop_event;
// When false, service_main returns at once without registering a handler.
extern std::atomic<bool> g_register_handler;
// The arguments service_main was given; written by it, read after it is joined.
extern std::vector<std::string> g_service_args;

// Reports `state` for an own-process service through g_status_handle, accepting stop
// while running.
void report(DWORD state);
// On a stop: reports stop pending and sets g_stop_event. Ignores other controls.
VOID handler(DWORD control);
// Records its arguments; unless told not to, registers `handler`, reports running,
// waits for g_stop_event and reports stopped.
VOID service_main(DWORD argc, LPSTR* argv);

}  // namespace standin_test

#endif  // NVXCHECK_TESTS_STANDIN_STANDIN_TEST_SERVICE_H_
