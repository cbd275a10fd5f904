# Native Linux build: the product's logic linked with the in-memory stand-in of the
# platform, and the unit tests that drive it.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
enable_testing()
include(GoogleTest)

# NVX_SANITIZE=address (AddressSanitizer with UndefinedBehaviorSanitizer) or thread.
set(NVX_SANITIZE "" CACHE STRING "Sanitizer for the native build: address or thread")
if(NVX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(NVX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

add_library(standin STATIC platform/standin/standin_win32.cc)
target_link_libraries(standin PUBLIC Threads::Threads)

add_library(nvx_logic STATIC ${NVX_LOGIC_SOURCES})
target_link_libraries(nvx_logic PUBLIC standin)

add_executable(unit_tests
  platform/standin/standin_test.cc
  host/service_test.cc
  host/entry_test.cc
  monitor/monitor_test.cc
  installer/installer_test.cc
  tests/process_fixture.cc
)
target_link_libraries(unit_tests PRIVATE nvx_logic GTest::gtest GTest::gtest_main)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)

# Not a test: the service-manager calls per monitor cycle, for tools/bench.
add_executable(scm_calls_per_cycle bench/scm_calls_per_cycle.cc)
target_link_libraries(scm_calls_per_cycle PRIVATE nvx_logic)
