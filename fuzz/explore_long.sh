#!/usr/bin/env bash
# Runs the explorer of sequences over more seeds than the test suite does: COUNT
# seeds (default 2000) from FIRST (default 1000, past the suite's own), each
# sequence checked against every promise; each promise broken is printed once, as a
# row of the table in monitor/watch_explored_test.cc, shrunk, with what broke it.
# Builds the native configuration first when needed, the one tools/test builds
# first; THREAD=1 uses the ThreadSanitizer one instead. Exit status 0 only when no
# seed broke a promise.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-2000}
first=${2:-1000}
for n in "$count" "$first"; do
  case $n in
    '' | *[!0-9]*) echo "usage: fuzz/explore_long.sh [count] [first]" >&2; exit 2 ;;
  esac
done
if [ "${THREAD:-0}" = 1 ]; then
  dir=build/tsan
  cmake -G Ninja -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DNVX_SANITIZE=thread >/dev/null
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
else
  dir=build/native
  cmake -G Ninja -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$dir" --target sequence_explorer_test
NVX_EXPLORER_SEEDS="$first:$count" exec "$dir/sequence_explorer_test" \
  --gtest_filter='ExplorerTest.EverySeed*'
