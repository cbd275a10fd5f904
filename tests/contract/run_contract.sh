#!/usr/bin/env bash
# Runs the platform contract suite against Wine's own calls, in a throwaway prefix of
# the build's architecture with services.exe running, and exits with the suite's status.
#   tests/contract/run_contract.sh BUILD_DIR [gtest flags, e.g. --gtest_filter=*Enum*]
# NVX_CONTRACT_TIMEOUT bounds the suite in seconds (default 600): every wait inside
# it is bounded, but a control that blocks a service would block the call sent it.
# The cases of Wine's known differences wait out their bounds for what Wine never
# does, about 160 s of the suite's 200 or so.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../../tools/wine_prefix.sh"

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 BUILD_DIR [gtest flags]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
programs=("$build/tests/contract/platform_contract_test.exe"
          "$build/tests/contract/nvx_contract_service.exe")
wine_check_built "$build" "${programs[@]}" || exit 2

work=$(mktemp -d)
trap 'wine_prefix_destroy "$work"' EXIT
trap 'exit 130' INT TERM HUP

wine_prefix_create "$work" "$(wine_arch_of "${programs[0]}")" || exit 2
wine_session_start "$work/session.log"

dir="$WINEPREFIX/drive_c/nvxcontract"
mkdir -p "$dir"
cp "${programs[@]}" "$dir/"

cd "$dir"
timeout -k 10 "${NVX_CONTRACT_TIMEOUT:-600}" wine 'C:\nvxcontract\platform_contract_test.exe' \
     "$@" </dev/null 2>"$work/stderr.log"
status=$?
[ $status -eq 124 ] && echo "the contract suite did not end within ${NVX_CONTRACT_TIMEOUT:-600} s" >&2
if [ $status -ne 0 ]; then
  echo "--- suite's stderr"
  cat "$work/stderr.log"
fi
exit $status
