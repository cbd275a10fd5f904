#!/usr/bin/env bash
# The shipped executable: a stripped console program of its architecture (x86, the
# default, or x64) with no time stamp, that imports the system's KERNEL32, ADVAPI32
# and msvcrt and nothing else, and names the product version of the tree it was
# built from (common/version.h).
#   tests/check_executable.sh nvxcheck.exe [x86|x64]
set -u
exe=${1:?usage: check_executable.sh nvxcheck.exe [x86|x64]}
arch=${2:-x86}
case $arch in
  x86) kind_expected='PE32 executable (console) Intel 80386' tools=i686-w64-mingw32 ;;
  x64) kind_expected='PE32+ executable (console) x86-64' tools=x86_64-w64-mingw32 ;;
  *) echo "usage: check_executable.sh nvxcheck.exe [x86|x64]" >&2; exit 2 ;;
esac
version=$(bash "$(dirname "$0")/../tools/version") || exit 1
status=0
check() {  # description, command...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; status=1; fi
}

kind=$(file -b "$exe")
check "$kind_expected ($kind)" grep -q "^$kind_expected" <<<"$kind"

headers=$("$tools-objdump" -p "$exe")
dlls=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr '[:lower:]' '[:upper:]' | sort -u)
# USER32 is loaded only when an error box is shown (platform/first_use_win32.cc);
# an import of it would cost every start of the service.
check "imports exactly ADVAPI32.DLL KERNEL32.DLL MSVCRT.DLL ($(echo $dlls))" \
  test "$(echo $dlls)" = "ADVAPI32.DLL KERNEL32.DLL MSVCRT.DLL"

# A call bound at first use (platform/first_use_win32.cc) must not be imported as well:
# the executable would not load where it is absent.
first_use=$(sed -n 's/^PLATFORM_CALL(\([A-Za-z0-9_]*\), [A-Za-z0-9_]*, first_use,.*/\1/p' \
  "$(dirname "$0")/../platform/win32_calls.def" | sort)
imported_names=$(awk '/DLL Name:/ {t = 1; next} t && NF == 3 && $1 ~ /^[0-9a-f]+$/ {print $3}' <<<"$headers" | sort -u)
check "imports none of the calls bound at first use ($(echo $first_use))" \
  test -n "$first_use" -a -z "$(comm -12 <(echo "$first_use") <(echo "$imported_names"))"

# The header's time stamp is the one time a link would record; without it two
# builds of one commit give the same bytes.
pe_header=$(od -An -tu4 -j60 -N4 "$exe" | tr -d ' ')
time_stamp=$(od -An -tu4 -j$((pe_header + 8)) -N4 "$exe" | tr -d ' ')
check "no time stamp in the PE header ($time_stamp)" test "$time_stamp" = 0

check "stripped of symbols" test -z "$("$tools-nm" "$exe" 2>/dev/null | head -1)"
resource_strings=$(strings -el "$exe")
check "version resource names \"Norvaxis Check $version\"" \
  grep -q -x -F "Norvaxis Check $version" <<<"$resource_strings"
check "version resource gives file version \"$version\"" \
  grep -q -x -F "$version" <<<"$resource_strings"
exit $status
