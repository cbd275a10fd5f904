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

add_library(standin STATIC
  tests/standin/standin_accounts.cc
  tests/standin/standin_critical_sections.cc
  tests/standin/standin_dispatcher.cc
  tests/standin/standin_event_log.cc
  tests/standin/standin_failures.cc
  tests/standin/standin_files.cc
  tests/standin/standin_kernel.cc
  tests/standin/standin_process.cc
  tests/standin/standin_registry.cc
  tests/standin/standin_scm.cc
  tests/standin/standin_scm_state.cc
  tests/standin/standin_security.cc
  tests/standin/standin_stdio.cc
  tests/standin/standin_system_text.cc
  tests/standin/standin_trace.cc
  tests/standin/standin_user32.cc
)
target_link_libraries(standin PUBLIC Threads::Threads)
# The standard-stream calls the product (and whatever else is linked with it) makes
# go through tests/standin/standin_stdio.cc, so that a test can make them change
# the last error. Every link that wraps them needs that source, whatever its order.
set(NVX_STDIO_CALLS printf fprintf vfprintf puts fputs putchar fwrite fflush)
foreach(call ${NVX_STDIO_CALLS})
  target_link_options(standin INTERFACE -Wl,--wrap=${call} -Wl,--undefined=__wrap_${call})
endforeach()

add_library(nvx_logic STATIC ${NVX_LOGIC_SOURCES} installer/package_action.cc)
target_link_libraries(nvx_logic PUBLIC standin)

add_executable(unit_tests
  tests/standin/standin_critical_sections_test.cc
  tests/standin/standin_dispatcher_test.cc
  tests/standin/standin_event_log_test.cc
  tests/standin/standin_failures_test.cc
  tests/standin/standin_files_test.cc
  tests/standin/standin_kernel_test.cc
  tests/standin/standin_notification_test.cc
  tests/standin/standin_process_test.cc
  tests/standin/standin_registry_test.cc
  tests/standin/standin_scm_test.cc
  tests/standin/standin_security_test.cc
  tests/standin/standin_stdio_test.cc
  tests/standin/standin_system_text_test.cc
  tests/standin/standin_test_service.cc
  tests/standin/standin_trace_test.cc
  tests/standin/standin_user32_test.cc
  common/event_list_test.cc
  common/event_log_test.cc
  common/system_text_test.cc
  host/service_test.cc
  host/entry_test.cc
  monitor/monitor_test.cc
  monitor/delayed_start_test.cc
  monitor/stop_notice_test.cc
  monitor/watch_events_test.cc
  monitor/watch_lifecycle_test.cc
  installer/installer_test.cc
  installer/after_install_test.cc
  installer/package_action_test.cc
  tests/process_fixture.cc
  tests/every_event_written.cc
)
target_link_libraries(unit_tests PRIVATE nvx_logic GTest::gtest GTest::gtest_main)
# The installer's error reports name source files relative to the source root.
target_compile_definitions(unit_tests PRIVATE NVX_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)
# The whole program once more, in one process: at its end it fails for a listed event
# that none of its cases writes (tests/every_event_written.cc).
add_test(NAME every_listed_event_written COMMAND unit_tests --gtest_brief=1)

# The contract of the platform seam, on the stand-in; the Windows build runs the same
# cases against the system's own calls under Wine (tests/contract/).
include(tests/contract/cases.cmake)
add_executable(platform_contract_test ${NVX_CONTRACT_CASES}
  tests/contract/contract_fixture.cc
  tests/contract/contract_seam_standin.cc
  tests/contract/contract_service.cc
  monitor/watch_world_win32.cc
  monitor/watch_world_config_win32.cc
)
target_link_libraries(platform_contract_test PRIVATE standin GTest::gtest GTest::gtest_main)
gtest_discover_tests(platform_contract_test DISCOVERY_TIMEOUT 60)

# The explorer of sequences of events against the watch's promises, and the rows it
# found, kept as a table.
add_executable(sequence_explorer_test
  tests/explorer/explorer.cc
  tests/explorer/explorer_check.cc
  tests/explorer/explorer_test.cc
  monitor/watch_explored_test.cc
  tests/process_fixture.cc
)
target_link_libraries(sequence_explorer_test PRIVATE nvx_logic GTest::gtest GTest::gtest_main)
gtest_discover_tests(sequence_explorer_test DISCOVERY_TIMEOUT 60)

# Not a test: the service-manager calls per monitor cycle, for tools/bench.
add_executable(scm_calls_per_cycle bench/scm_calls_per_cycle.cc)
target_link_libraries(scm_calls_per_cycle PRIVATE nvx_logic)

# The storm of controls and the table of failed calls, each in a process of its own.
foreach(test control_storm_test failure_table_test)
  add_executable(${test} tests/${test}.cc tests/process_fixture.cc)
  target_link_libraries(${test} PRIVATE nvx_logic GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${test} DISCOVERY_TIMEOUT 60)
endforeach()

# The command-line fuzzer: libFuzzer comes with clang, and runs with the address
# and undefined-behaviour sanitizers. The logic is built once more with coverage
# instrumentation, so that the fuzzer is guided by the product's branches.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NVX_SANITIZE STREQUAL "address")
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
  check_cxx_source_compiles(
    "#include <stddef.h>\n#include <stdint.h>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }"
    NVX_HAVE_LIBFUZZER)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NVX_HAVE_LIBFUZZER)
    add_library(nvx_logic_fuzz STATIC ${NVX_LOGIC_SOURCES})
    target_compile_options(nvx_logic_fuzz PRIVATE -fsanitize=fuzzer-no-link)
    target_link_libraries(nvx_logic_fuzz PUBLIC standin)
    add_executable(command_line_fuzzer fuzz/command_line_fuzzer.cc)
    target_compile_options(command_line_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_options(command_line_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_libraries(command_line_fuzzer PRIVATE nvx_logic_fuzz)
    # New inputs go to the build tree; the seeds in the source tree are only read.
    # Standard error is closed for the product, whose usage text would flood it;
    # libFuzzer and the sanitizers keep their own copy of it.
    set(NVX_FUZZ_CORPUS ${CMAKE_BINARY_DIR}/fuzz-corpus)
    file(MAKE_DIRECTORY ${NVX_FUZZ_CORPUS})
    add_test(NAME command_line_fuzzer
      COMMAND command_line_fuzzer -runs=20000 -max_total_time=30 -use_value_profile=1 -max_len=4096
              -close_fd_mask=2 -artifact_prefix=${CMAKE_BINARY_DIR}/fuzz-
              -dict=${CMAKE_SOURCE_DIR}/fuzz/command_line.dict
              ${NVX_FUZZ_CORPUS} ${CMAKE_SOURCE_DIR}/fuzz/corpus)
  else()
    message(STATUS "libFuzzer not found (libclang-rt-14-dev): no command-line fuzzer")
  endif()
endif()

# The commands the READMEs, CODES.txt, the release's scripts, the message table and the
# product's texts tell an administrator to type: sc.exe, never bare sc (PowerShell's
# Set-Content), no msiexec line that loses the exit code or, quiet, lacks /norestart or
# a verbose log in %SystemRoot%\Logs, no log where standard users can create files, no
# deployment tool's field that begins with start, and the scripts' words as the texts
# quote them.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME shell_commands_in_texts
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/shell_commands_check.py ${CMAKE_SOURCE_DIR})

# Every PowerShell text of the guides and every shipped .ps1 parses, by tree-sitter's
# grammar of PowerShell (tests/powershell/, installed by tools/setup in the checkout and
# once for the machine). Without the grammar the check is skipped, saying why.
add_test(NAME powershell_in_texts
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/powershell_check.py ${CMAKE_SOURCE_DIR})
set_tests_properties(powershell_in_texts PROPERTIES SKIP_RETURN_CODE 77)

# Every PowerShell snippet of the guides and every shipped .ps1 says the PowerShell it
# needs, and uses nothing of a later one.
add_test(NAME powershell_versions_in_texts
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/powershell_versions_check.py ${CMAKE_SOURCE_DIR})

# The Windows Event Forwarding subscription the release carries: well-formed, in the
# event log's XPath subset, taking nvxcheck's warnings and errors and the service
# manager's events of both services and nothing else; and the sizing of its guide
# held to the monitor's hourly bound; and every figure the texts state held to its
# constant, every event they name to the list of events.
add_test(NAME event_forwarding_subscription
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/forwarding_check.py ${CMAKE_SOURCE_DIR})
