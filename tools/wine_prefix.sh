# Shell functions for a throwaway Wine machine, 32-bit or 64-bit, with a running
# Service Control Manager. Source this file; the functions export the Wine variables
# into the caller.
#
#   wine_prefix_create DIR [win32|win64]   new prefix DIR/prefix (default win32),
#                              persistent wineserver, TMPDIR=DIR/tmp (unless
#                              NVX_WINE_OWN_TMP is set)
#   wine_arch_of EXE           win32 or win64: the prefix an executable needs
#   wine_session_start LOG     boots services.exe with its stderr in LOG
#   wine_windows_path PATH     the Z: path of a Unix path
#   wine_prefix_destroy DIR    ends the prefix's wineserver and removes DIR
#   wine_check_built BUILD FILE...  whether every FILE of the build BUILD is there
#   wine_wait_until BOUND CMD...    polls CMD until it holds, for BOUND seconds at most
#
# Every Wine command reads /dev/null and writes to files: a Wine process started here
# may live on inside the session and keep a pipe's write end open for ever.

wine_prefix_create() {
  local dir=$1 arch=${2:-win32}
  export WINEPREFIX="$dir/prefix" WINEARCH=$arch WINEDEBUG=-all,err+eventlog \
         WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer
  unset DISPLAY                              # no X: nothing pops up, nothing waits
  # The wineserver keeps its socket in a directory under TMPDIR that outlives it; kept
  # inside DIR, it goes with the prefix. Every Wine command must see the same TMPDIR
  # to find the server, hence the export. NVX_WINE_OWN_TMP=1 says /tmp is this run's
  # own already and goes with it (the Debian 13 root's runs, tests/contract/): there
  # TMPDIR stays unset, since that root's Wine 10 crashes with any TMPDIR set
  # (wineboot, and the wineserver: "free(): invalid pointer").
  if [ -n "${NVX_WINE_OWN_TMP:-}" ]; then
    unset TMPDIR
  else
    mkdir -p "$dir/tmp"
    export TMPDIR="$dir/tmp"
  fi
  # A new 64-bit prefix was once seen to fail its first boot ("could not load
  # kernel32.dll, status c0000135") on a machine that had booted many alike; a
  # second boot of a prefix made anew is given before that counts as a failure.
  local attempt
  for attempt in 1 2; do
    if wineboot -i </dev/null >"$dir/wineboot.log" 2>&1; then
      break
    fi
    echo "wineboot -i failed (attempt $attempt):" >&2
    cat "$dir/wineboot.log" >&2
    [ "$attempt" -eq 2 ] && return 1
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
    rm -rf "$WINEPREFIX"
  done
  # The session wineboot started ends with its server; without a persistent server
  # every service would die when the last ordinary Wine process exits.
  wineserver -k </dev/null >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1
  wineserver -p </dev/null >"$dir/wineserver.log" 2>&1
}

# services.exe inherits this command's stderr, and every service inherits that: the
# one place where a service's event-log trace can be read.
wine_session_start() {
  local log=$1
  wine cmd /c exit </dev/null >"$log.stdout" 2>"$log"
}

# The machine field of the PE header: 0x8664 is x86_64, anything else runs in a
# 32-bit prefix.
wine_arch_of() {
  local exe=$1 pe machine
  pe=$(od -An -tu4 -j60 -N4 "$exe" | tr -d ' ') || return 1
  machine=$(od -An -tx2 -j$((pe + 4)) -N2 "$exe" | tr -d ' ') || return 1
  if [ "$machine" = 8664 ]; then echo win64; else echo win32; fi
}

# The Linux processes of this prefix whose command line matches the extended regular
# expression `pattern` (pgrep -f), one pid a line. Other prefixes on the machine may
# run a program from the same Windows path.
wine_prefix_pids() {
  local pattern=$1 pid
  for pid in $(pgrep -f "$pattern"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
      echo "$pid"
  done
  return 0
}

wine_windows_path() {
  local path=$1
  printf 'Z:%s\n' "${path//\//\\}"
}

wine_prefix_destroy() {
  local dir=$1
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
  fi
  rm -rf -- "$dir"
}

# Wine's services answer in their own time: each wait is bounded instead.
wine_wait_until() {
  local deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

wine_check_built() {
  local build=$1 program
  shift
  for program in "$@"; do
    if [ ! -f "$program" ]; then
      echo "missing $program: build $build first" >&2
      return 1
    fi
  done
}
