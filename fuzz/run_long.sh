#!/usr/bin/env bash
# Runs the command-line fuzzer for longer than the test suite does: for the number
# of seconds given (default 600). Builds the address-sanitizer configuration first
# when needed, the one tools/test builds. New inputs are kept in
# build/asan/fuzz-corpus for the next run; an input that fails is written to
# build/asan/fuzz-crash-* and the exit status is not 0.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
case $seconds in
  '' | *[!0-9]*) echo "usage: fuzz/run_long.sh [seconds]" >&2; exit 2 ;;
esac
dir=build/asan

cmake -G Ninja -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DNVX_SANITIZE=address >/dev/null
if ! grep -q '^NVX_HAVE_LIBFUZZER:INTERNAL=1' "$dir/CMakeCache.txt"; then
  echo "no fuzzer to build: libFuzzer (libclang-rt-14-dev) is missing" >&2
  exit 1
fi
cmake --build "$dir" --target command_line_fuzzer

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$dir/fuzz-corpus"
# Standard error is closed for the product only (its usage text would flood it);
# libFuzzer and the sanitizers keep their own copy.
exec "$dir/command_line_fuzzer" -max_total_time="$seconds" -use_value_profile=1 \
  -max_len=4096 -close_fd_mask=2 -artifact_prefix="$dir/fuzz-" \
  -dict=fuzz/command_line.dict "$dir/fuzz-corpus" fuzz/corpus
