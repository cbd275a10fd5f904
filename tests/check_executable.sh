#!/usr/bin/env bash
# The shipped executable: a stripped 32-bit console program that imports nothing
# but the system's own DLLs and names its product version.
set -u
exe=${1:?usage: check_executable.sh nvxcheck.exe}
status=0
check() {  # description, command...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; status=1; fi
}

kind=$(file -b "$exe")
check "PE32 console executable for Intel 80386 ($kind)" \
  grep -q '^PE32 executable (console) Intel 80386' <<<"$kind"

dlls=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '[:lower:]' '[:upper:]' | sort -u)
others=$(grep -v -x -E 'KERNEL32.DLL|ADVAPI32.DLL|USER32.DLL|MSVCRT.DLL' <<<"$dlls")
check "imports only system DLLs ($(echo $dlls))" test -z "$others"

check "stripped of symbols" test -z "$(i686-w64-mingw32-nm "$exe" 2>/dev/null | head -1)"
check "version resource names \"Norvaxis Check 2.5.100\"" \
  grep -q -x 'Norvaxis Check 2.5.100' <(strings -el "$exe")
exit $status
