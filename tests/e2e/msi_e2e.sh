#!/usr/bin/env bash
# The Windows Installer package of a build's nvxcheck.exe under Wine's own msiexec, in
# a throwaway prefix of the executable's architecture (x86 package in a 32-bit prefix,
# x64 package in a 64-bit one):
#   tests/e2e/msi_e2e.sh BUILD_DIR [BUILD_DIR_32]
# It builds two packages with tools/package_msi, one of the tree's version and one of
# a lower version, and checks: the install of the lower one (the file, the service
# entry with every value, the event source's key, a running service that watches the
# dummy "Norvaxis"); the upgrade to the tree's version (one entry, the older product
# gone, the service running and watching again); the lower package refused over the
# higher; the removal (no file, entry, key or process left). Wine's installer does not
# act on the service configuration tables, so those are read from the package.
# With a 64-bit build and a 32-bit one (BUILD_DIR_32), also: the x64 package replaces
# the x86 package of the same version, as on a 64-bit Windows moved to the native
# build.
set -u
umask 022

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/tools/wine_prefix.sh"

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -d "$1" ]; then
  echo "usage: $0 BUILD_DIR [BUILD_DIR_32]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
exe32=""
if [ $# -eq 2 ]; then
  exe32="$(cd "$2" && pwd)/nvxcheck.exe"
  wine_check_built "$2" "$exe32" || exit 2
fi
exe="$build/nvxcheck.exe"
dummy="$build/tests/e2e/dummy_norvaxis.exe"
wine_check_built "$build" "$exe" "$dummy" || exit 2

arch=$(wine_arch_of "$exe")
if [ -n "$exe32" ] && [ "$arch" != win64 ]; then
  echo "$0: BUILD_DIR_32 goes with a 64-bit BUILD_DIR" >&2
  exit 2
fi
version=$(bash "$root/tools/version") || exit 2
# A lower version of the same product: the patch number less one, or the minor's.
IFS=. read -r major minor patch <<<"$version"
if [ "$patch" -gt 0 ]; then lower="$major.$minor.$((patch - 1))"; else lower="$major.$((minor - 1)).99"; fi

work=$(mktemp -d)
trap 'wine_prefix_destroy "$work"' EXIT
trap 'exit 130' INT TERM HUP

status=0
check() {  # description, command...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; status=1; fi
}

package=x86
[ "$arch" = win64 ] && package=x64
echo "--- the $package package in a $arch prefix"
for v in "$version" "$lower"; do
  if ! bash "$root/tools/package_msi" "$package" "$exe" "$v" "$work/nvxcheck-$v.msi"; then
    echo "FAILED: tools/package_msi $package $v"
    exit 1
  fi
done

if [ -n "$exe32" ]; then
  bash "$root/tools/package_msi" x86 "$exe32" "$version" "$work/nvxcheck-$version-x86.msi" ||
    { echo "FAILED: tools/package_msi x86 $version"; exit 1; }
fi

wine_prefix_create "$work" "$arch" || exit 2
wine_session_start "$work/session.log"
# The installer and reg as Windows runs them: 64-bit programs in a 64-bit prefix.
if [ "$arch" = win64 ]; then run=(/usr/lib/wine/wine64); else run=(wine); fi

installed="C:\\Program Files\\Norvaxis Check\\nvxcheck.exe"
installed_unix="$WINEPREFIX/drive_c/Program Files/Norvaxis Check/nvxcheck.exe"
service_key='HKLM\System\CurrentControlSet\Services\Norvaxis Check'
source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\Norvaxis Check'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
description="Keeps the Norvaxis service running: checks it every 15 seconds and starts it whenever it is not running."

msiexec() {  # log name, msiexec options...
  local log=$1
  shift
  "${run[@]}" msiexec "$@" /qn /l*v "$(wine_windows_path "$work/$log.log")" \
    </dev/null >>"$work/wine.log" 2>&1
}

# A value as `reg query` prints it: "TYPE DATA".
reg_value() {  # key, name
  "${run[@]}" reg query "$1" /v "$2" </dev/null 2>/dev/null | tr -d '\r' |
    awk -v name="$2" -F '    ' '$2 == name { print $3 " " $4 }'
}
has_key() { "${run[@]}" reg query "$1" </dev/null >/dev/null 2>&1; }
no_key() { ! has_key "$1"; }
value_is() {  # key, name, "TYPE DATA"
  local seen
  seen=$(reg_value "$1" "$2")
  [ "$seen" = "$3" ] || { echo "  $2: \"$seen\", expected \"$3\""; return 1; }
}

state_of() {  # service name
  "${run[@]}" sc query "$1" </dev/null 2>/dev/null | tr -d '\r' |
    awk '$1 == "STATE" { print $4 }'
}
is_running() { [ "$(state_of "$1")" = RUNNING ]; }
is_stopped() { [ "$(state_of "$1")" = STOPPED ]; }

# The processes of this prefix whose program is the installed nvxcheck.exe.
service_processes() { wine_prefix_pids 'Norvaxis Check.nvxcheck\.exe'; }
one_process() { [ "$(service_processes | wc -l)" -eq 1 ]; }
no_process() { [ -z "$(service_processes)" ]; }

record="$work/norvaxis-starts.txt"
: >"$record"
starts() { wc -l <"$record"; }
more_starts_than() { [ "$(starts)" -gt "$1" ]; }

# The dummy "Norvaxis", stopped, for the installed service to start.
mkdir -p "$WINEPREFIX/drive_c/nvx"
cp "$dummy" "$WINEPREFIX/drive_c/nvx/"
"${run[@]}" sc create Norvaxis binpath= "C:\\nvx\\dummy_norvaxis.exe $(wine_windows_path "$record")" \
  </dev/null >>"$work/wine.log" 2>&1
check "the dummy Norvaxis is installed and stopped" is_stopped Norvaxis

product_code() {  # package
  msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' '$1 == "ProductCode" { print $2 }'
}
old_product=$(product_code "$work/nvxcheck-$lower.msi")
new_product=$(product_code "$work/nvxcheck-$version.msi")
check "the two versions have product codes of their own ($old_product, $new_product)" \
  test -n "$old_product" -a -n "$new_product" -a "$old_product" != "$new_product"

echo "--- msiexec /i nvxcheck-$lower.msi /qn"
check "msiexec /i ends with status 0" msiexec install-lower /i "$(wine_windows_path "$work/nvxcheck-$lower.msi")"
check "nvxcheck.exe is under Program Files\\Norvaxis Check, the package's own bytes" \
  cmp -s "$exe" "$installed_unix"
check "the entry is an own process (0x10)" value_is "$service_key" Type "REG_DWORD 0x10"
check "the entry starts automatically (2)" value_is "$service_key" Start "REG_DWORD 0x2"
check "the entry has normal error control (1)" value_is "$service_key" ErrorControl "REG_DWORD 0x1"
check "the entry runs as LocalSystem" value_is "$service_key" ObjectName "REG_SZ LocalSystem"
check "the entry's display name is \"Norvaxis Check\"" \
  value_is "$service_key" DisplayName "REG_SZ Norvaxis Check"
check "the entry has the description of -install" value_is "$service_key" Description "REG_SZ $description"
# Windows Installer writes the key file's path in quotes; Wine's writes it bare.
check "the entry's path is the installed file (unquoted: Wine's installer)" \
  value_is "$service_key" ImagePath "REG_SZ $installed"
check "EventMessageFile is REG_EXPAND_SZ, the installed file's path, unquoted" \
  value_is "$source_key" EventMessageFile "REG_EXPAND_SZ $installed"
check "TypesSupported is 7" value_is "$source_key" TypesSupported "REG_DWORD 0x7"
check "the service runs after the install" wine_wait_until 20 is_running "Norvaxis Check"
check "one process of the installed nvxcheck.exe" wine_wait_until 20 one_process
check "it watches: it starts the stopped Norvaxis" wine_wait_until 20 more_starts_than 0
check "the lower version is installed" has_key "$uninstall_key\\$old_product"

echo "--- msiexec /i nvxcheck-$version.msi /qn: the upgrade"
# Counted while it runs, before the stop: the installed watcher may start it again at
# any moment after, even between a query that finds it stopped and the count, which
# would then hold that start and leave nothing for the new watcher to do.
before=$(starts)
"${run[@]}" sc stop Norvaxis </dev/null >>"$work/wine.log" 2>&1
check "the dummy Norvaxis is stopped before the upgrade" wine_wait_until 20 is_stopped Norvaxis
check "msiexec /i of the higher version ends with status 0" \
  msiexec upgrade /i "$(wine_windows_path "$work/nvxcheck-$version.msi")"
check "the older product is gone" no_key "$uninstall_key\\$old_product"
check "the higher version is installed" has_key "$uninstall_key\\$new_product"
check "the upgrade removed the older product in place (RemoveExistingProducts)" \
  grep -q "Found application: $old_product" "$work/upgrade.log"
check "one entry, with the installed path" value_is "$service_key" ImagePath "REG_SZ $installed"
check "the service runs after the upgrade" wine_wait_until 20 is_running "Norvaxis Check"
check "one process of the installed nvxcheck.exe after the upgrade" wine_wait_until 20 one_process
check "it watches again: it starts the stopped Norvaxis" wine_wait_until 20 more_starts_than "$before"
# The watcher before the upgrade may have made that start: stopped again, the dummy is
# started at a check of the new one's, which comes within a cycle.
check "the dummy Norvaxis runs" wine_wait_until 20 is_running Norvaxis
before=$(starts)
"${run[@]}" sc stop Norvaxis </dev/null >>"$work/wine.log" 2>&1
check "the upgraded service starts the stopped Norvaxis within a cycle" wine_wait_until 30 more_starts_than "$before"

echo "--- msiexec /i nvxcheck-$lower.msi /qn over the higher version"
refused() { ! msiexec downgrade /i "$(wine_windows_path "$work/nvxcheck-$lower.msi")"; }
check "the lower version is refused (a non-zero status)" refused
check "the refusal is the downgrade's (WIX_DOWNGRADE_DETECTED names the installed product)" \
  grep -q "WIX_DOWNGRADE_DETECTED = $new_product" "$work/downgrade.log"
# Wine's installer logs no text of a launch condition under /qn; Windows shows it
# (and logs it as error 1603's cause), so the package's table is the check.
message="A newer version of Norvaxis Check is already installed, so this older one cannot be installed over it."
downgrade_message() {
  msiinfo export "$work/nvxcheck-$lower.msi" LaunchCondition | tr -d '\r' |
    grep -qF "NOT WIX_DOWNGRADE_DETECTED	$message"
}
check "the package's refusal says that a newer version is installed" downgrade_message
check "the higher version stays installed" has_key "$uninstall_key\\$new_product"
check "the service still runs" is_running "Norvaxis Check"

echo "--- the service configuration tables (Wine's installer does not act on them)"
table_row() {  # table, row
  msiinfo export "$work/nvxcheck-$version.msi" "$1" | tr -d '\r' | grep -qxF "$2"
}
check "MsiServiceConfigFailureActions: restart 60 s after each failure, reset after a day" \
  table_row MsiServiceConfigFailureActions \
  "RestartAfterAMinute	Norvaxis Check	5	86400			1[~]1[~]1	60000[~]60000[~]60000	Service"
check "MsiServiceConfig: the recovery actions follow stops with an error (flag, type 4, 1)" \
  table_row MsiServiceConfig "FailureActionsOnErrorStops	Norvaxis Check	5	4	1	Service"
check "MsiConfigureServices runs between InstallServices and StartServices" \
  table_row InstallExecuteSequence "MsiConfigureServices		5850"

echo "--- msiexec /x nvxcheck-$version.msi /qn"
# A value the package did not write: the key goes all the same, subkeys included.
"${run[@]}" reg add "$source_key" /v CategoryCount /t REG_DWORD /d 0 /f </dev/null >>"$work/wine.log" 2>&1
check "a value the package did not write is added to the event source's key" \
  value_is "$source_key" CategoryCount "REG_DWORD 0x0"
check "msiexec /x ends with status 0" msiexec remove /x "$(wine_windows_path "$work/nvxcheck-$version.msi")"
check "nvxcheck.exe is gone, and its folder" test ! -e "${installed_unix%/*}"
check "the service entry is gone" no_key "$service_key"
check "the event source's key is gone" no_key "$source_key"
check "the product is gone" no_key "$uninstall_key\\$new_product"
check "the service's process is gone" wine_wait_until 20 no_process

if [ -n "$exe32" ]; then
  echo "--- the x86 package of $version, then the x64 package of $version"
  installed32="C:\\Program Files (x86)\\Norvaxis Check\\nvxcheck.exe"
  x86_product=$(product_code "$work/nvxcheck-$version-x86.msi")
  # A 32-bit product is registered in the 32-bit view of the registry.
  uninstall_key32='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
  check "msiexec /i of the x86 package ends with status 0" \
    msiexec install-x86 /i "$(wine_windows_path "$work/nvxcheck-$version-x86.msi")"
  check "the x86 package installs under Program Files (x86)" \
    value_is "$service_key" ImagePath "REG_SZ $installed32"
  check "the x86 product is installed" has_key "$uninstall_key32\\$x86_product"
  check "msiexec /i of the x64 package of the same version ends with status 0" \
    msiexec install-x64 /i "$(wine_windows_path "$work/nvxcheck-$version.msi")"
  check "the x86 product is gone" no_key "$uninstall_key32\\$x86_product"
  check "the x64 product is installed" has_key "$uninstall_key\\$new_product"
  check "one entry, with the 64-bit path" value_is "$service_key" ImagePath "REG_SZ $installed"
  check "the x86 file is gone" test ! -e "$WINEPREFIX/drive_c/Program Files (x86)/Norvaxis Check"
  check "the service runs" wine_wait_until 20 is_running "Norvaxis Check"
  check "msiexec /x of the x64 package ends with status 0" \
    msiexec remove-x64 /x "$(wine_windows_path "$work/nvxcheck-$version.msi")"
  check "the service entry is gone" no_key "$service_key"
  check "the service's process is gone" wine_wait_until 20 no_process
fi

if [ $status -ne 0 ]; then
  for log in "$work"/*.log; do
    echo "--- ${log##*/}"
    tail -n 40 "$log"
  done
fi
exit $status
