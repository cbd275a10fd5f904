#!/usr/bin/env bash
# The Windows Installer package of a build's nvxcheck.exe under Wine's own msiexec, in
# a throwaway prefix of the executable's architecture (x86 package in a 32-bit prefix,
# x64 package in a 64-bit one):
#   tests/e2e/msi_e2e.sh BUILD_DIR [BUILD_DIR_32]
# It builds packages with tools/package_msi, one of the tree's version and one of a
# lower version, and checks: "-install" and "-remove" of an older copy of nvxcheck.exe
# in the install folder, which leave the file and the values the package must write
# alike; the install of the lower package over that file (the file replaced, the
# entry with every value, the event source's key, a running service that watches the
# dummy "Norvaxis", the custom action's outcome in the log); the upgrade to the
# tree's version (one entry, the older product gone, the service running and watching
# again); the lower package refused over the higher; the custom action and the File
# row read from the package, for what Wine's installer does not show; a repair that
# restores an older file; a signed build of the same version over the unsigned one
# and back (one product each time); the removal (no file, entry, key or process left);
# the repair that repair-nvxcheck.ps1 makes and the removal that remove-nvxcheck.ps1
# makes, of a build other than their own: the product found by the upgrade code
# written into the scripts, repaired (its entry deleted, then made again) and removed
# with the scripts' msiexec arguments, each writing its log;
# the tables against the ICE rules (tests/msi_tables_check.py); a later version that
# fails after StartServices, whose rollback Windows Installer ends with the installed
# version restored and Wine's msiexec does not (a known difference of Wine's, below).
# With a 64-bit build and a 32-bit one (BUILD_DIR_32), also: the x64 package replaces
# the x86 package of the same version, as on a 64-bit Windows moved to the native
# build. NVX_MSI_KEEP=DIR keeps the logs there.
set -u
umask 022

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/tools/wine_prefix.sh"
. "$here/wine_checks.sh"

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -d "$1" ]; then
  echo "usage: $0 BUILD_DIR [BUILD_DIR_32]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
exe32=""
if [ $# -eq 2 ]; then
  exe32="$(cd "$2" && pwd)/nvxcheck.exe"
  dll32="$(cd "$2" && pwd)/nvxcheck_setup.dll"
  wine_check_built "$2" "$exe32" "$dll32" || exit 2
fi
exe="$build/nvxcheck.exe"
dll="$build/nvxcheck_setup.dll"
dummy="$build/tests/e2e/dummy_norvaxis.exe"
wine_check_built "$build" "$exe" "$dll" "$dummy" || exit 2

arch=$(wine_arch_of "$exe")
if [ -n "$exe32" ] && [ "$arch" != win64 ]; then
  echo "$0: BUILD_DIR_32 goes with a 64-bit BUILD_DIR" >&2
  exit 2
fi
version=$(bash "$root/tools/version") || exit 2
# A lower version of the same product: the patch number less one, or the minor's.
IFS=. read -r major minor patch <<<"$version"
if [ "$patch" -gt 0 ]; then lower="$major.$minor.$((patch - 1))"; else lower="$major.$((minor - 1)).99"; fi
higher="$major.$minor.$((patch + 1))"

work=$(mktemp -d)
trap 'wine_prefix_destroy "$work"' EXIT
trap 'exit 130' INT TERM HUP

status=0
check() {  # description, command...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; status=1; fi
}
# A known difference of Wine's: the check states what Windows does, as Microsoft's
# pages describe it; under Wine it is expected to fail, and the case fails when it
# passes, since Wine then does as Windows does and the mark goes.
wine_differs() {  # how Wine differs, the Windows expectation, command...
  local how=$1 what=$2
  shift 2
  if "$@" >/dev/null; then
    echo "FAILED: $what: Wine now does as Windows does, which it did not ($how); the mark goes"
    status=1
  else
    echo "ok: $what: not under Wine, a known difference ($how)"
  fi
}

package=x86
[ "$arch" = win64 ] && package=x64
echo "--- the $package package in a $arch prefix"
for v in "$version" "$lower"; do
  if ! bash "$root/tools/package_msi" "$package" "$exe" "$dll" "$v" "$work/nvxcheck-$v.msi"; then
    echo "FAILED: tools/package_msi $package $v"
    exit 1
  fi
done

if [ -n "$exe32" ]; then
  bash "$root/tools/package_msi" x86 "$exe32" "$dll32" "$version" "$work/nvxcheck-$version-x86.msi" ||
    { echo "FAILED: tools/package_msi x86 $version"; exit 1; }
fi

wine_prefix_create "$work" "$arch" || exit 2
wine_session_start "$work/session.log"
# The installer and reg as Windows runs them: 64-bit programs in a 64-bit prefix.
wine_checks_use "$arch"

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

has_key_any() {  # key...
  local key
  for key; do has_key "$key" && return 0; done
  return 1
}
value_is() {  # key, name, "TYPE DATA"
  local seen
  seen=$(reg_value "$1" "$2")
  [ "$seen" = "$3" ] || { echo "  $2: \"$seen\", expected \"$3\""; return 1; }
}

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

# A copy of the executable whose version resource says the lower version: what an
# older nvxcheck.exe, left behind in the folder, looks like to Windows Installer.
older="$work/nvxcheck-older.exe"
python3 - "$exe" "$older" "$lower" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.index(struct.pack("<I", 0xFEEF04BD))
major, minor, patch = (int(n) for n in sys.argv[3].split("."))
for field in (8, 16):  # the file version, then the product version
    struct.pack_into("<II", data, at + field, major << 16 | minor, patch << 16)
open(sys.argv[2], "wb").write(data)
PY
file_version_of() { "$root/tools/pe_version.py" "$1" | cut -d' ' -f1; }
check "the older copy says $lower.0 ($(file_version_of "$older"))" \
  test "$(file_version_of "$older")" = "$lower.0"

echo "--- \"-install\" and \"-remove\" of the older copy in the install folder"
# The way from "-install" to the package: the entry removed, the executable left.
mkdir -p "${installed_unix%/*}"
cp "$older" "$installed_unix"
"${run[@]}" "$installed" -install </dev/null >"$work/install.txt" 2>&1
check "-install made the entry" has_key "$service_key"
# What the package must write as "-install" writes it: the entry's and the event
# source's values, taken from the executable, not typed here.
identity_values=(DisplayName Description Type Start ErrorControl ObjectName)
declare -A by_install
for name in "${identity_values[@]}"; do by_install[$name]=$(reg_value "$service_key" "$name"); done
by_install[TypesSupported]=$(reg_value "$source_key" TypesSupported)
by_install[EventMessageFile]=$(reg_value "$source_key" EventMessageFile)
check "-install wrote every value compared below" \
  test -n "${by_install[Description]}" -a -n "${by_install[TypesSupported]}" \
  -a -n "${by_install[EventMessageFile]}"
"${run[@]}" "$installed" -remove </dev/null >>"$work/install.txt" 2>&1
no_keys() { ! has_key_any "$@"; }
check "-remove deleted the entry and the event source" no_keys "$service_key" "$source_key"
# Wine has no flag for stops with an error and no list of required privileges:
# "-install" says so in a line of its own for each, which the package's custom action
# must write to the package's log.
flag_line=$(tr -d '\r' <"$work/install.txt" | grep '^Restarts after a crash are set')
check "-install said that the flag for stops with an error was refused (\"$flag_line\")" \
  test -n "$flag_line"
privileges_line=$(tr -d '\r' <"$work/install.txt" | grep '^The privileges nvxcheck needs could not be stated')
check "-install said that the required privileges were refused (\"$privileges_line\")" \
  test -n "$privileges_line"
# The custom action ran (deferred: scheduled, then run; its end is logged at least
# once) and logged those lines.
action_ran() {  # log name
  grep -qxF "Norvaxis Check: $flag_line" <(tr -d '\r' <"$work/$1.log") &&
    grep -qxF "Norvaxis Check: $privileges_line" <(tr -d '\r' <"$work/$1.log") &&
    [ "$(grep -c 'Action ended .*: ConfigureService\. Return value 1\.' "$work/$1.log")" -ge 1 ]
}
same_as_install() {  # key, name
  value_is "$1" "$2" "${by_install[$2]}"
}
# Wine's 64-bit service manager may write a value of a new entry a moment after it
# reports the entry made: waited for, then said what differs.
settles_as_install() {  # key, name
  wine_wait_until 20 same_as_install "$1" "$2" >/dev/null || same_as_install "$1" "$2"
}

echo "--- msiexec /i nvxcheck-$lower.msi /qn"
check "msiexec /i ends with status 0" msiexec install-lower /i "$(wine_windows_path "$work/nvxcheck-$lower.msi")"
check "nvxcheck.exe is under Program Files\\Norvaxis Check, the package's own bytes" \
  cmp -s "$exe" "$installed_unix"
check "the older nvxcheck.exe left in the folder was replaced (a versioned file)" \
  test "$(file_version_of "$installed_unix")" = "$version.0"
for name in "${identity_values[@]}"; do
  check "the entry's $name is what -install writes" settles_as_install "$service_key" "$name"
done
check "TypesSupported is what -install writes" same_as_install "$source_key" TypesSupported
check "EventMessageFile is what -install writes" same_as_install "$source_key" EventMessageFile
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
check "the package's log says what of the recovery actions could not be set, as -install does" \
  action_ran install-lower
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
check "the upgrade's log holds the custom action's outcome" action_ran upgrade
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

echo "--- the custom action and the file, from the tables (what Wine's installer does not show)"
table() {  # table
  msiinfo export "$work/nvxcheck-$version.msi" "$1" | tr -d '\r' | tail -n +4
}
field() {  # table, key, column number
  table "$1" | awk -F '\t' -v key="$2" -v n="$3" '$1 == key { print $n }'
}
action_type=$(field CustomAction ConfigureService 2)
# The type's bits: a DLL from the Binary table (1), return ignored (0x40), deferred
# (0x400), without impersonation (0x800).
action_bits() {
  [ -n "$action_type" ] && [ $((action_type & 0x3F)) -eq 1 ] &&
    [ $((action_type & 0x40)) -ne 0 ] && [ $((action_type & 0x400)) -ne 0 ] &&
    [ $((action_type & 0x800)) -ne 0 ] && [ $((action_type & 0x300)) -eq 0 ]
}
check "ConfigureService: a DLL, deferred, without impersonation, its outcome ignored ($action_type)" \
  action_bits
carries_dll() {
  local binary
  binary=$(field CustomAction ConfigureService 3)
  [ -n "$binary" ] && msiinfo extract "$work/nvxcheck-$version.msi" "Binary.$binary" >"$work/action.dll" &&
    cmp -s "$work/action.dll" "$dll"
}
check "the Binary table carries the build's nvxcheck_setup.dll" carries_dll
# Linked statically: the system's DLLs and msi.dll, which loads it, and nothing else.
dll_imports() {
  local tools=i686-w64-mingw32
  [ "$package" = x64 ] && tools=x86_64-w64-mingw32
  "$tools-objdump" -p "$dll" | sed -n 's/^\s*DLL Name: //p' | tr '[:lower:]' '[:upper:]' |
    sort -u | tr '\n' ' '
}
check "nvxcheck_setup.dll imports ADVAPI32 KERNEL32 MSI MSVCRT only ($(dll_imports))" \
  test "$(dll_imports)" = "ADVAPI32.DLL KERNEL32.DLL MSI.DLL MSVCRT.DLL "
between() {
  local at installed started
  at=$(field InstallExecuteSequence ConfigureService 3)
  installed=$(field InstallExecuteSequence InstallServices 3)
  started=$(field InstallExecuteSequence StartServices 3)
  [ -n "$at" ] && [ "$installed" -lt "$at" ] && [ "$at" -lt "$started" ]
}
check "ConfigureService runs after InstallServices and before StartServices" between
removed_in_transaction() {
  local remove initialize first_after
  remove=$(field InstallExecuteSequence RemoveExistingProducts 3)
  initialize=$(field InstallExecuteSequence InstallInitialize 3)
  first_after=$(table InstallExecuteSequence |
    awk -F '\t' -v i="$initialize" '$3 > i && $1 != "RemoveExistingProducts" { print $3 }' | sort -n | head -1)
  [ -n "$remove" ] && [ "$initialize" -lt "$remove" ] && [ "$remove" -lt "$first_after" ]
}
check "an older product is removed right after InstallInitialize, inside the install's transaction" \
  removed_in_transaction
check "REINSTALLMODE is emus, which copies nvxcheck.exe over an equal version" \
  test "$(field Property REINSTALLMODE 2)" = emus
check "no MsiFileHash row for the versioned nvxcheck.exe" test -z "$(field MsiFileHash nvxcheck.exe 1)"
ice_rules() {
  python3 "$root/tests/msi_tables_check.py" "$work/nvxcheck-$version.msi" "$work/nvxcheck-$lower.msi" \
    >"$work/ice.log" 2>&1 || { cat "$work/ice.log"; return 1; }
}
check "both versions' packages pass the ICE rules (tests/msi_tables_check.py)" ice_rules
check "the File row carries nvxcheck.exe's version, $version.0 (Windows Installer compares it)" \
  test "$(field File nvxcheck.exe 5)" = "$(file_version_of "$exe")" -a "$(field File nvxcheck.exe 5)" = "$version.0"
check "the File row carries the version resource's language ($(field File nvxcheck.exe 6))" \
  test "$(field File nvxcheck.exe 6)" = "$("$root/tools/pe_version.py" "$exe" | cut -d' ' -f2)"
check "no service configuration tables, which Windows Installer does not apply as documented" \
  bash -c '! msiinfo tables "$1" | grep -q "^MsiServiceConfig"' - "$work/nvxcheck-$version.msi"

package_path() { wine_windows_path "$work/$1"; }
stop_watcher() {
  "${run[@]}" sc stop "Norvaxis Check" </dev/null >>"$work/wine.log" 2>&1
  wine_wait_until 20 is_stopped "Norvaxis Check" && wine_wait_until 20 no_process
}

# Wine's msiexec has no /f (with a product code it does nothing, with a package it
# fails); "/fo PACKAGE" is REINSTALL=ALL REINSTALLMODE=omus, which its engine runs.
echo "--- the repair (msiexec /fo, as REINSTALL=ALL REINSTALLMODE=omus) restores nvxcheck.exe"
check "the service is stopped, to change its file" stop_watcher
cp "$older" "$installed_unix"
check "the repair (files missing or of an older version) ends with status 0" \
  msiexec repair /i "$(package_path "nvxcheck-$version.msi")" REINSTALL=ALL REINSTALLMODE=omus
check "the older nvxcheck.exe is replaced by the package's" cmp -s "$exe" "$installed_unix"
check "the repair's log holds the custom action's outcome" action_ran repair
check "the service runs after the repair" wine_wait_until 20 is_running "Norvaxis Check"
check "one product after the repair" has_key "$uninstall_key\\$new_product"

echo "--- a signed build of $version over the unsigned one, and the unsigned one back"
# A throwaway code-signing certificate, as a distributor's would be.
signer="$work/signer"
mkdir -p "$signer"
password="pw-$RANDOM$RANDOM"
signed_ok=0
{ openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=nvxcheck test signer" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$signer/key.pem" -out "$signer/cert.pem" &&
  openssl pkcs12 -export -inkey "$signer/key.pem" -in "$signer/cert.pem" \
    -out "$signer/signer.pfx" -passout fd:3 3<<<"$password"; } >"$signer/openssl.log" 2>&1 &&
  signed_ok=1
sign() {  # in, out
  osslsigncode sign -pkcs12 "$signer/signer.pfx" -readpass /dev/stdin -h sha256 \
    -in "$1" -out "$2" <<<"$password" >>"$signer/sign.log" 2>&1
}
signed_exe="$work/signed/nvxcheck.exe"
mkdir -p "$work/signed"
if [ $signed_ok = 1 ] && sign "$exe" "$signed_exe" &&
   sign "$dll" "$work/signed/nvxcheck_setup.dll" &&
   bash "$root/tools/package_msi" "$package" "$signed_exe" "$work/signed/nvxcheck_setup.dll" \
     "$version" "$work/signed/unsigned.msi" &&
   sign "$work/signed/unsigned.msi" "$work/nvxcheck-$version-signed.msi"; then
  signed_ok=1
else
  signed_ok=0
  cat "$signer"/*.log
fi
check "a signed build of $version and its package" test $signed_ok = 1
signed_product=$(product_code "$work/nvxcheck-$version-signed.msi")
check "the signed build has a product code of its own ($signed_product)" \
  test -n "$signed_product" -a "$signed_product" != "$new_product"
replaces() {  # package, its product, its nvxcheck.exe, the product it replaces, log name
  check "msiexec /i ${1##*/} /qn over the other build ends with status 0" \
    msiexec "$5" /i "$(wine_windows_path "$1")"
  check "the other build's product is gone" no_key "$uninstall_key\\$4"
  check "this build's product is installed" has_key "$uninstall_key\\$2"
  check "the installed nvxcheck.exe is this build's" cmp -s "$3" "$installed_unix"
  check "one entry, with the installed path" value_is "$service_key" ImagePath "REG_SZ $installed"
  check "its log holds the custom action's outcome" action_ran "$5"
  check "the service runs" wine_wait_until 20 is_running "Norvaxis Check"
  check "one process of the installed nvxcheck.exe" wine_wait_until 20 one_process
}
replaces "$work/nvxcheck-$version-signed.msi" "$signed_product" "$signed_exe" "$new_product" signed
replaces "$work/nvxcheck-$version.msi" "$new_product" "$exe" "$signed_product" unsigned
check "the same package again ends with status 0 (the installed product, nothing to do)" \
  msiexec again /i "$(wine_windows_path "$work/nvxcheck-$version.msi")"
check "the product stays installed" has_key "$uninstall_key\\$new_product"
check "the service still runs" wine_wait_until 20 is_running "Norvaxis Check"

echo "--- msiexec /x nvxcheck-$version.msi /qn"
# A value the package did not write: the key goes all the same, subkeys included.
"${run[@]}" reg add "$source_key" /v CategoryCount /t REG_DWORD /d 0 /f </dev/null >>"$work/wine.log" 2>&1
check "a value the package did not write is added to the event source's key" \
  value_is "$source_key" CategoryCount "REG_DWORD 0x0"
check "msiexec /x ends with status 0" msiexec remove /x "$(wine_windows_path "$work/nvxcheck-$version.msi")"
check "nvxcheck.exe is gone, and its folder" test ! -e "${installed_unix%/*}"
check "the service entry is gone" no_key "$service_key"
# The custom action sets the entry it runs after; on removal there is none to set.
check "the removal did not run the custom action" \
  bash -c 'grep -q "Action start .*: RemoveFiles\." "$1" && ! grep -q "Action start .*: ConfigureService\." "$1"' \
  - "$work/remove.log"
check "the event source's key is gone" no_key "$source_key"
check "the product is gone" no_key "$uninstall_key\\$new_product"
check "the service's process is gone" wine_wait_until 20 no_process

echo "--- remove-nvxcheck.ps1's removal, of a build other than the one it ships with"
# No PowerShell runs under Wine. The script's two steps are run as it takes them: the
# products of its upgrade code, asked of the same Windows Installer object (Wine's
# cscript runs the JScript below with the same two calls), and msiexec with the
# script's own arguments for the product found.
scripts="$work/scripts"
mkdir -p "$scripts"
check "tools/release_scripts.py writes the scripts with the package's codes" \
  python3 "$root/tools/release_scripts.py" "$work/nvxcheck-$version.msi" "$scripts"
script_value() {  # script, variable: the value in quotes it is given
  tr -d '\r' <"$scripts/$1" | sed -n "s/^\\\$$2 = \(\[version\] \)\?'\([^']*\)'\$/\2/p"
}
package_property() {  # name
  msiinfo export "$work/nvxcheck-$version.msi" Property | tr -d '\r' |
    awk -F '\t' -v name="$1" '$1 == name { print $2 }'
}
upgrade=$(script_value remove-nvxcheck.ps1 UpgradeCode)
removal=$(script_value remove-nvxcheck.ps1 Removal)
check "both scripts carry the package's upgrade code ($upgrade)" \
  test -n "$upgrade" -a "$upgrade" = "$(package_property UpgradeCode)" \
  -a "$(script_value detect-nvxcheck.ps1 UpgradeCode)" = "$upgrade"
check "the detection compares with the package's version ($(script_value detect-nvxcheck.ps1 Deployed))" \
  test "$(script_value detect-nvxcheck.ps1 Deployed)" = "$version"
check "the removal's arguments are /x {0} /qn /norestart /l*v \"{1}\" ($removal)" \
  test "$removal" = '/x {0} /qn /norestart /l*v "{1}"'
repair=$(script_value repair-nvxcheck.ps1 Repair)
check "the repair's arguments reinstall everything, quietly, with a log ($repair)" \
  test "$repair" = '/i {0} REINSTALL=ALL REINSTALLMODE=amus /qn /norestart /l*v "{1}"'
for script in check-nvxcheck.ps1 repair-nvxcheck.ps1; do
  check "$script carries the package's upgrade code" \
    test "$(script_value "$script" UpgradeCode)" = "$upgrade"
done
components=$(tr -d '\r' <"$scripts/check-nvxcheck.ps1" | sed -n 's/^\$Components = @(\(.*\))$/\1/p')
check "the health check looks for the package's component of nvxcheck.exe ($components)" \
  test "$components" = "'$(msiinfo export "$work/nvxcheck-$version.msi" Component | tr -d '\r' |
    awk -F '\t' '$6 == "nvxcheck.exe" { print $2 }')'"
cat >"$work/related.js" <<'JS'
// What remove-nvxcheck.ps1 and detect-nvxcheck.ps1 ask: each product of the upgrade
// code, with its version.
var installer = new ActiveXObject("WindowsInstaller.Installer");
var related = installer.RelatedProducts(WScript.Arguments(0));
for (var index = 0; index < related.Count; index++) {
  var product = related.Item(index);
  WScript.Echo(product + " " + installer.ProductInfo(product, "VersionString"));
}
JS
related() {
  "${run[@]}" cscript //nologo "$(wine_windows_path "$work/related.js")" "$upgrade" \
    </dev/null 2>>"$work/wine.log" | tr -d '\r'
}
check "msiexec /i nvxcheck-$lower.msi /qn, another build than the script's, ends with status 0" \
  msiexec script-install /i "$(wine_windows_path "$work/nvxcheck-$lower.msi")"
found=$(related)
check "the upgrade code's products are that build alone, at its version ($found)" \
  test "$found" = "$old_product $lower"
with_script_arguments() {  # arguments of a script ({0} the product, "{1}" the log), product, log
  local arguments line=${1//\{0\}/$2}
  line=${line//\"\{1\}\"/$(wine_windows_path "$work/$3")}
  read -r -a arguments <<<"$line"
  "${run[@]}" msiexec "${arguments[@]}" </dev/null >>"$work/wine.log" 2>&1
}
# The check's finding of a rolled-back upgrade or a closed handle: no entry. The
# repair by product code makes it again.
delete_entry() {
  stop_watcher && "${run[@]}" sc delete "Norvaxis Check" </dev/null >>"$work/wine.log" 2>&1 &&
    wine_wait_until 20 no_key "$service_key"
}
check "the entry of that build is deleted" delete_entry
check "msiexec $repair, for the product found, ends with status 0" \
  with_script_arguments "$repair" "${found%% *}" script-repair.log
check "the repair wrote its log" grep -q "REINSTALL" "$work/script-repair.log"
check "the repair made the entry again" has_key "$service_key"
check "the service runs after the repair" wine_wait_until 20 is_running "Norvaxis Check"
check "the repair's log holds the custom action's outcome" action_ran script-repair
removal_of() {  # product code: msiexec with the script's arguments, and its log
  with_script_arguments "$removal" "$1" script-remove.log
}
check "msiexec $removal, for the product found, ends with status 0" removal_of "${found%% *}"
check "the product is gone" no_key "$uninstall_key\\$old_product"
check "the service entry is gone" no_key "$service_key"
check "nvxcheck.exe is gone, and its folder" test ! -e "${installed_unix%/*}"
check "the service's process is gone" wine_wait_until 20 no_process
check "no product has the upgrade code any more (the script's \"not installed\")" test -z "$(related)"

echo "--- nvxcheck-$higher.msi failing after StartServices, over $version: the rollback"
# A later version whose install fails once its service has started: a deferred step
# after StartServices, a program that ends with status 1 (type 34: an executable run
# in a folder, deferred, without impersonation, its status checked). Wine's msiexec
# takes an entry point missing from a DLL for success, so not that.
failing="$work/nvxcheck-$higher-failing.msi"
bash "$root/tools/package_msi" "$package" "$exe" "$dll" "$higher" "$failing" &&
  msibuild "$failing" \
    -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('FailAfterStart', 3106, 'INSTALLDIR', '\"[SystemFolder]cmd.exe\" /c exit 1')" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('FailAfterStart', 'NOT REMOVE~=\"ALL\"', $(($(field InstallExecuteSequence StartServices 3) + 1)))"
failing_product=$(product_code "$failing")
check "a package of $higher made to fail after StartServices ($failing_product)" \
  test -n "$failing_product" -a "$failing_product" != "$new_product"
check "msiexec /i nvxcheck-$version.msi ends with status 0" \
  msiexec before-rollback /i "$(wine_windows_path "$work/nvxcheck-$version.msi")"
check "the service runs" wine_wait_until 20 is_running "Norvaxis Check"
fails() { ! msiexec rollback /i "$(wine_windows_path "$failing")"; }
check "the failing later version ends with a non-zero status" fails
# Its end is logged with a value other than 1, success (Windows logs 3, Wine 0).
check "its install failed in the step after StartServices" \
  grep -q "Action ended .*: FailAfterStart\. Return value [^1]" "$work/rollback.log"
removal_ran() {
  grep -q "Found application: $new_product" "$work/rollback.log" &&
    grep -q "Action ended .*: RemoveExistingProducts\. Return value 1\." "$work/rollback.log"
}
check "it found the installed product and removed it (RemoveExistingProducts)" removal_ran
check "the failing version is not installed" no_key "$uninstall_key\\$failing_product"
# Windows Installer's rollback undoes the removal made inside the transaction
# (RemoveExistingProducts after InstallInitialize): the installed version, its entry
# and its file come back and its service is started again. Wine's msiexec (8.0) does
# not undo a product removed inside the transaction, wherever the removal sits: it
# leaves no product, no entry and no file.
how="Wine's msiexec does not restore a product removed inside the transaction"
wine_differs "$how" "the installed version is registered again" has_key "$uninstall_key\\$new_product"
wine_differs "$how" "its entry is back, with the installed path" \
  value_is "$service_key" ImagePath "REG_SZ $installed"
wine_differs "$how" "its nvxcheck.exe is back" cmp -s "$exe" "$installed_unix"
wine_differs "$how" "its service runs again" is_running "Norvaxis Check"
# What is left goes, so that the machine ends empty whichever way it came out.
if has_key "$uninstall_key\\$new_product"; then
  msiexec after-rollback /x "$(wine_windows_path "$work/nvxcheck-$version.msi")"
fi
if has_key "$service_key"; then
  "${run[@]}" sc stop "Norvaxis Check" </dev/null >>"$work/wine.log" 2>&1
  "${run[@]}" sc delete "Norvaxis Check" </dev/null >>"$work/wine.log" 2>&1
fi
check "no service process is left after the rollback" wine_wait_until 20 no_process

if [ -n "$exe32" ]; then
  echo "--- the x86 package of $version on 64-bit Windows: refused, before and after the x64 one"
  installed32="C:\\Program Files (x86)\\Norvaxis Check\\nvxcheck.exe"
  x86_package="$work/nvxcheck-$version-x86.msi"
  x86_product=$(product_code "$x86_package")
  # A 32-bit product is registered in the 32-bit view of the registry.
  uninstall_key32='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
  # Wine hands a program's exit code to the shell as a Unix status, its low 8 bits:
  # 1603 arrives as 67 (1633 would be 97, 1602 66).
  refused_with() {  # log name, exit status expected
    local code=0
    msiexec "$1" /i "$(wine_windows_path "$x86_package")" || code=$?
    [ "$code" -eq $(($2 & 255)) ] || { echo "  exit status $code, expected $2 & 255"; return 1; }
  }
  nothing_of_x86() {
    no_key "$uninstall_key32\\$x86_product" &&
      test ! -e "$WINEPREFIX/drive_c/Program Files (x86)/Norvaxis Check"
  }
  # Windows gives a failed launch condition 1603, the status a deployment tool
  # reports as a failed install; Wine's msiexec gives the same.
  check "the x86 package is refused on a 64-bit machine (1603)" refused_with refused-x86 1603
  check "it installed nothing: no x86 product, no folder under Program Files (x86)" nothing_of_x86
  check "it made no entry" no_key "$service_key"
  # Wine logs no text of a launch condition under /qn; Windows shows it (and logs it
  # as error 1603's cause), so the package's table is the check.
  names_x64() {
    msiinfo export "$x86_package" LaunchCondition | tr -d '\r' |
      awk -F '\t' '$1 == "Installed OR NOT VersionNT64 OR NOT Msix64" { print $2 }' |
      grep -qF "On x64 Windows install nvxcheck-$version-x64.msi instead"
  }
  check "the refusal names the x64 package" names_x64
  check "the x64 package has no such condition" \
    bash -c '! msiinfo export "$1" LaunchCondition | grep -q VersionNT64' - "$work/nvxcheck-$version.msi"
  check "msiexec /i of the x64 package ends with status 0" \
    msiexec install-x64 /i "$(wine_windows_path "$work/nvxcheck-$version.msi")"
  check "the service runs" wine_wait_until 20 is_running "Norvaxis Check"
  x64_pid=$(service_processes)
  check "the x86 package is refused over the installed x64 one (1603)" refused_with refused-x86-over-x64 1603
  check "it installed nothing of its own" nothing_of_x86
  check "the x64 product stays installed" has_key "$uninstall_key\\$new_product"
  check "the entry keeps the 64-bit path" value_is "$service_key" ImagePath "REG_SZ $installed"
  check "the installed nvxcheck.exe is the x64 package's" cmp -s "$exe" "$installed_unix"
  check "the same service process runs on" test -n "$x64_pid" -a "$(service_processes)" = "$x64_pid"
  check "msiexec /x of the x64 package ends with status 0" \
    msiexec remove-x64 /x "$(wine_windows_path "$work/nvxcheck-$version.msi")"
  check "the service's process is gone" wine_wait_until 20 no_process

  echo "--- an x86 product of an earlier package, without the refusal, replaced by the x64 package"
  # Packages before the refusal installed on 64-bit Windows; the x64 package still
  # takes such a machine over.
  earlier="$work/nvxcheck-$lower-x86-earlier.msi"
  bash "$root/tools/package_msi" x86 "$exe32" "$dll32" "$lower" "$earlier" &&
    msibuild "$earlier" -q "DELETE FROM \`LaunchCondition\` WHERE \`Condition\` = 'Installed OR NOT VersionNT64 OR NOT Msix64'"
  earlier_product=$(product_code "$earlier")
  check "msiexec /i of the earlier x86 package ends with status 0" \
    msiexec install-x86 /i "$(wine_windows_path "$earlier")"
  check "the earlier x86 package installs under Program Files (x86)" \
    value_is "$service_key" ImagePath "REG_SZ $installed32"
  check "the x86 product is installed" has_key "$uninstall_key32\\$earlier_product"
  check "msiexec /i of the x64 package ends with status 0" \
    msiexec x64-over-x86 /i "$(wine_windows_path "$work/nvxcheck-$version.msi")"
  check "the x86 product is gone" no_key "$uninstall_key32\\$earlier_product"
  check "the x64 product is installed" has_key "$uninstall_key\\$new_product"
  check "one entry, with the 64-bit path" value_is "$service_key" ImagePath "REG_SZ $installed"
  check "the x86 file is gone" test ! -e "$WINEPREFIX/drive_c/Program Files (x86)/Norvaxis Check"
  check "the service runs" wine_wait_until 20 is_running "Norvaxis Check"
  check "msiexec /x of the x64 package ends with status 0" \
    msiexec remove-x64-again /x "$(wine_windows_path "$work/nvxcheck-$version.msi")"
  check "the service entry is gone" no_key "$service_key"
  check "the service's process is gone" wine_wait_until 20 no_process
fi

if [ $status -ne 0 ] || [ -n "${NVX_MSI_KEEP:-}" ]; then
  [ -n "${NVX_MSI_KEEP:-}" ] && cp -r "$work"/*.log "$NVX_MSI_KEEP/"
  for log in "$work"/*.log; do
    echo "--- ${log##*/}"
    tail -n 40 "$log"
  done
fi
exit $status
