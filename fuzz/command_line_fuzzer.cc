// libFuzzer target over the command line and the machine the installer meets:
// nvxcheck_main runs on the fuzzer's thread, as from a console, so the dispatcher
// path returns at once and only the installer's branch does real work.
//
// Input layout, each field cut short where the input ends:
//   byte 0      bits 0-2 drive type of the current directory's root (7: unknown root),
//               bit 3 the executable exists, bit 4 the kServiceName entry exists,
//               bit 5 it is running
//   byte 1      argc - 1, modulo kMaxArgs
//   bytes 2-3   length of the current directory (little-endian), then its bytes
//   then        per argument, a length byte and the bytes; a NUL ends the argument
//               as the process sees it
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sanitizer/common_interface_defs.h>

#include <string>
#include <vector>

#include "common/names.h"
#include "host/entry.h"
#include "tests/standin/standin.h"

namespace {

const size_t kMaxArgs = 16;
// Standard output is cut back to nothing once it holds this much.
const off_t kOutputLimit = 1 << 20;

struct Input {
  const uint8_t* data;
  size_t size;

  uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::string bytes(size_t length) {
    if (length > size) length = size;
    std::string text(reinterpret_cast<const char*>(data), length);
    data += length;
    size -= length;
    return text;
  }
};

// The same rule as the installer's option test, kept apart so that a fault there
// shows up as a disagreement.
bool is_option(const char* arg, const char* option) {
  for (;; ++arg, ++option) {
    char a = *arg;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != *option) return false;
    if (a == '\0') return true;
  }
}

// Through the sanitizers' report, which keeps its way out when -close_fd_mask=2
// silences standard error for the product.
void fail(const char* what) {
  std::string summary = std::string("command_line_fuzzer: ") + what;
  __sanitizer_report_error_summary(summary.c_str());
  abort();
}

// Standard output goes to an in-memory file, so that what nvxcheck prints can be
// measured by the file's offset and costs no terminal.
void capture_stdout_once() {
  static bool done = false;
  if (done) return;
  done = true;
  int fd = memfd_create("nvxcheck-stdout", 0);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) fail("standard output could not be redirected");
  if (fd != STDOUT_FILENO) close(fd);
}

off_t stdout_offset() {
  fflush(stdout);
  return lseek(STDOUT_FILENO, 0, SEEK_CUR);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  capture_stdout_once();
  if (stdout_offset() > kOutputLimit) {
    if (ftruncate(STDOUT_FILENO, 0) != 0) fail("standard output could not be truncated");
    lseek(STDOUT_FILENO, 0, SEEK_SET);
  }

  Input in{data, size};
  uint8_t bits = in.byte();
  size_t argc = 1 + in.byte() % kMaxArgs;
  size_t dir_length = in.byte();
  dir_length |= static_cast<size_t>(in.byte()) << 8;
  std::string dir = in.bytes(dir_length);
  std::vector<std::string> args;
  for (size_t i = 0; i < argc; ++i) args.push_back(in.bytes(in.byte()));

  standin_reset();
  standin_set_current_directory(dir);
  UINT drive = bits & 7;
  if (drive != 7 && !dir.empty()) standin_set_drive_type(std::string(1, dir[0]) + ":\\", drive);
  if (bits & 8) {
    // Every way the path can be composed from the name as typed: joined to the
    // current directory, or as it stands when it is a full path; ".exe" or not.
    for (std::string exe : {dir + "\\" + args[0].c_str(), std::string(args[0].c_str())}) {
      standin_add_file(exe);
      standin_add_file(exe + ".exe");
    }
  }
  if (bits & 16) {
    standin_add_service(kServiceName, (bits & 32) ? SERVICE_RUNNING : SERVICE_STOPPED);
  }

  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  bool installer = argc > 1 && (is_option(argv[1], "-install") || is_option(argv[1], "-remove"));

  off_t before = stdout_offset();
  int status = nvxcheck_main(static_cast<int>(argc), argv.data());
  off_t after = stdout_offset();

  if (installer) {
    if (status != 1) fail("an installer option did not end with status 1");
    if (after <= before) fail("an installer option printed nothing");
  } else if (status != 0) {
    fail("a run without an installer option did not end with status 0");
  }
  return 0;
}
