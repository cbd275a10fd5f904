#!/usr/bin/env bash
# Runs the end-to-end tests of nvxcheck.exe in a throwaway Wine prefix of its
# architecture (32-bit or 64-bit), unattended, and exits with the test program's status.
#   tests/e2e/run_e2e.sh BUILD_DIR [gtest flags, e.g. --gtest_filter=StartedByScm.*]
# NVX_E2E_LOG_DIR=DIR keeps the session log (services.exe's stderr) and the trace log
# (the test program's stderr) there. NVX_E2E_TIMEOUT bounds the test program in
# seconds (default 1500): every wait inside it is bounded, but a product that blocks a
# service control would block the SCM call that sent it.
set -u

# What Wine creates gets the modes the tests expect: not writable by everyone.
umask 022

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../../tools/wine_prefix.sh"

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 BUILD_DIR [gtest flags]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
programs=("$build/nvxcheck.exe" "$build/tests/e2e/dummy_norvaxis.exe" "$build/tests/e2e/leaves_marker.exe"
          "$build/tests/e2e/holds_installer_mutex.exe" "$build/tests/e2e/dummy_installer_service.exe"
          "$build/tests/e2e/notice_reference.exe"
          "$build/tests/e2e/nvxcheck_e2e.exe")
wine_check_built "$build" "${programs[@]}" || exit 2

work=$(mktemp -d)
keep_logs() {
  if [ -n "${NVX_E2E_LOG_DIR:-}" ]; then
    mkdir -p "$NVX_E2E_LOG_DIR" && cp -f "$work"/*.log "$NVX_E2E_LOG_DIR/" 2>/dev/null
  fi
  return 0
}
trap 'keep_logs; wine_prefix_destroy "$work"' EXIT
trap 'exit 130' INT TERM HUP

wine_prefix_create "$work" "$(wine_arch_of "${programs[0]}")" || exit 2
# The event log's warning and information events too (warn and trace), which the
# tests of the watcher's record read; the channel prints little else.
export WINEDEBUG=-all,+eventlog
session_log="$work/session.log"
trace_log="$work/trace.log"
wine_session_start "$session_log"

nvx_dir="$WINEPREFIX/drive_c/nvx"
mkdir -p "$nvx_dir"
cp "${programs[@]}" "$nvx_dir/"

# Wine makes each file's DACL from its Unix mode, which the permission warning of
# "-install" reads: a copy of nvxcheck.exe in each folder, by the folder's mode and
# the file's.
# The last one is below a folder that everyone may write.
for modes in 777:644 755:666 755:644 above777/755:644; do
  folder_mode=${modes%:*} exe_mode=${modes#*:}
  above=
  case $folder_mode in */*) above=${folder_mode%/*} folder_mode=${folder_mode#*/} ;; esac
  folder="$nvx_dir/modes/${above:+$above/}folder$folder_mode-exe$exe_mode"
  mkdir -p "$folder"
  cp "$build/nvxcheck.exe" "$folder/"
  chmod "$exe_mode" "$folder/nvxcheck.exe"
  chmod "$folder_mode" "$folder"
  if [ -n "$above" ]; then chmod "${above#above}" "$nvx_dir/modes/$above"; fi
done

cd "$nvx_dir"
timeout -k 10 "${NVX_E2E_TIMEOUT:-1500}" wine 'C:\nvx\nvxcheck_e2e.exe' '--nvx-dir=C:\nvx' \
     "--session-log=$(wine_windows_path "$session_log")" \
     "--trace-log=$(wine_windows_path "$trace_log")" "$@" </dev/null 2>"$trace_log"
status=$?
[ $status -eq 124 ] && echo "nvxcheck_e2e did not end within ${NVX_E2E_TIMEOUT:-1500} s" >&2

if [ $status -ne 0 ]; then
  echo "--- session log (services.exe stderr)"
  cat "$session_log"
  echo "--- trace log (test program stderr)"
  cat "$trace_log"
fi
exit $status
