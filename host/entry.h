// The process entry of the one executable that is the service and its installer.
#ifndef NVXCHECK_HOST_ENTRY_H_
#define NVXCHECK_HOST_ENTRY_H_

// Runs the process: an installer action named by argv[1] ("-install", "-remove",
// any case) returns 1 once done; otherwise connects to the service dispatcher and
// returns 0 once the service has stopped, or prints the usage text and logs the
// failure when the process was not started by the service manager, and returns 0.
int nvxcheck_main(int argc, char** argv);

// Writes the usage text to standard error.
void print_usage();

#endif  // NVXCHECK_HOST_ENTRY_H_
