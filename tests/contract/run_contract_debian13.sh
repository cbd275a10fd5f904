#!/usr/bin/env bash
# Runs the platform contract suite under the Wine of the Debian 13 root that tools/setup
# made (Wine 10, a second service manager beside the machine's own), as
# run_contract.sh runs it under the machine's Wine, and exits with its status.
#   tests/contract/run_contract_debian13.sh BUILD_DIR [gtest flags]
# The build's two programs and the runner are copied into a folder of the root's own,
# removed after; the suite runs there through chroot, with /proc, /dev and a /tmp of
# its own mounted in a mount namespace of its own (debian13_root.sh), so that nothing
# stays mounted after it, whatever way it ends. Needs root, as chroot does.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/debian13_root.sh"

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 BUILD_DIR [gtest flags]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
programs=("$build/tests/contract/platform_contract_test.exe"
          "$build/tests/contract/nvx_contract_service.exe")
for program in "${programs[@]}"; do
  [ -f "$program" ] || { echo "missing $program: build $build first" >&2; exit 2; }
done
root=$(debian13_root)
if [ ! -f "$root/.nvx-root" ]; then
  echo "no Debian 13 root at $root: run tools/setup first" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "chroot needs root" >&2
  exit 2
fi

mkdir -p "$root/var/tmp" || exit 2
run=$(mktemp -d "$root/var/tmp/nvxcontract.XXXXXX") || exit 2
trap 'rm -rf --one-file-system -- "$run"' EXIT
trap 'exit 130' INT TERM HUP
mkdir -p "$run/tests/contract" "$run/tools" "$run/build/tests/contract"
cp "$here/run_contract.sh" "$run/tests/contract/"
cp "$here/../../tools/wine_prefix.sh" "$run/tools/"
cp "${programs[@]}" "$run/build/tests/contract/"

inside=${run#"$root"}
echo "under $(debian13_run "$root" wine --version </dev/null 2>/dev/null)"
# The /tmp mounted for the run is its own, and the root's Wine crashes with TMPDIR set.
suite() {
  debian13_run "$root" env NVX_CONTRACT_TIMEOUT="${NVX_CONTRACT_TIMEOUT:-600}" NVX_WINE_OWN_TMP=1 \
    bash "$inside/tests/contract/run_contract.sh" "$inside/build" "$@" </dev/null
}
# This Wine has once ended the suite's program in the middle of a case that passes on
# every other run, with no failure reported (status 5: an access violation's code,
# 0xC0000005, cut to a byte). A run that ends so, before googletest's closing line, is
# the second Wine's own crash and is run once more, in a prefix of its own, saying so; a
# case that fails ends with the closing line and is never run again.
log="$run/suite.log"
# To a file, not a pipe: a process the run leaves behind would hold a pipe open.
suite "$@" >"$log" 2>&1
status=$?
cat "$log"
if [ "$status" -ne 0 ] && ! grep -q '^\[==========\] .* ran\.' "$log"; then
  echo "the suite's program ended with status $status before its closing line: Wine crashed; once more"
  suite "$@"
  status=$?
fi
exit "$status"
