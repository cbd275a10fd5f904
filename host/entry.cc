#include "host/entry.h"

#include <stdio.h>

#include "common/names.h"
#include "common/version.h"
#include "host/service.h"
#include "host/stop_on_failure.h"
#include "host/trace.h"
#include "installer/service_installer.h"

namespace {

// The dispatcher ignores the name for a service that has a process of its own.
char* const dispatch_name = const_cast<char*>(kWatchedServiceName);

}  // namespace

void print_usage() {
  fprintf(stderr, "\nNorvaxis Check " NVX_VERSION " - keeps the Norvaxis service running\n");
  fprintf(stderr, "   Run by the Service Control Manager as the Norvaxis Check service.\n\n");
  fprintf(stderr, "Usage: \n\n nvxcheck [-install] || [-remove] \n");
  fprintf(stderr, "  -install   Create service entry for Norvaxis Check\n");
  fprintf(stderr, "  -remove    Remove service entry for Norvaxis Check\n");
}

int nvxcheck_main(int argc, char** argv) {
  host_init();
  trace("Starting Norvaxis Check...");
  if (argc > 1 && installer_branch(argv)) return 1;

  SERVICE_TABLE_ENTRYA dispatch_table[] = {
      {dispatch_name, service_main},
      {NULL, NULL},
  };
  if (StartServiceCtrlDispatcherA(dispatch_table)) return 0;

  // Writing to a redirected or closed stderr can change the last error, and the
  // event must name the dispatcher's failure.
  DWORD code = GetLastError();
  print_usage();
  trace("Start Failed...Stopping service...");
  SetLastError(code);
  log_service_error("StartServiceCtrlDispatcher failed.");
  return 0;
}
