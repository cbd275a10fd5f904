#!/usr/bin/env bash
# The release's move-to-package.cmd under Wine's cmd, reg, sc, net and msiexec, in a
# throwaway prefix of the executable's architecture:
#   tests/e2e/move_e2e.sh BUILD_DIR
# An entry made by "-install" from a folder of its own is moved to the package of the
# build's architecture: first with a package made to fail (a launch condition that
# never holds) and with one that fails after it has started its service, after each
# of which the old entry must be back, running, with its file, and the script's
# status the package's; then with the real package, after which the old
# entry, file and folder are gone, the product installed and running, and the status
# 0, the script having waited for the removed entry, held open, to be gone; then once
# more, which finds the package's entry and changes nothing (on 64-bit also from a
# 32-bit cmd); the package chosen for each PROCESSOR_ARCHITECTURE; with no entry at
# all, which installs the package; an entry made in the package's own folder, whose
# file the package takes over, by its long path and by its 8.3 one; and the package
# without its entry, which the script refuses. Before the move, an entry held open
# for longer than the script's bound (made short for the test) leaves the machine
# unwatched with the status of its own, and no msiexec; so does a package that fails
# late while its own entry is held open, and no "-install". Nothing is written under the
# temporary folders. The script is written by tools/release_scripts.py from the
# package, as tools/package writes it, with its figures (the bound, the status).
# NVX_MOVE_KEEP=DIR keeps the logs there.
set -u
umask 022

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/tools/wine_prefix.sh"
. "$here/wine_checks.sh"

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
exe="$build/nvxcheck.exe"
dll="$build/nvxcheck_setup.dll"
holder="$build/tests/e2e/holds_service_handle.exe"
wine_check_built "$build" "$exe" "$dll" "$holder" || exit 2
arch=$(wine_arch_of "$exe")
package=x86
[ "$arch" = win64 ] && package=x64
version=$(bash "$root/tools/version") || exit 2
figure() {  # name: a figure the release's scripts are written with
  python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import release_scripts
print(release_scripts.FIGURES[sys.argv[2]])' "$root/tools" "$1"
}
wait_seconds=$(figure MOVE_WAIT_SECONDS) && unwatched=$(figure MOVE_UNWATCHED) || exit 2

work=$(mktemp -d)
trap 'wine_prefix_destroy "$work"' EXIT
trap 'exit 130' INT TERM HUP

status=0
check() {  # description, command...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; status=1; fi
}

echo "--- move-to-package.cmd with the $package package in a $arch prefix"
# Two releases: the real package, and the same made to fail before it changes anything.
msi="nvxcheck-$version-$package.msi"
mkdir -p "$work/release" "$work/failing"
bash "$root/tools/package_msi" "$package" "$exe" "$dll" "$version" "$work/release/$msi" ||
  { echo "FAILED: tools/package_msi $package $version"; exit 1; }
cp "$work/release/$msi" "$work/failing/$msi"
msibuild "$work/failing/$msi" -q "INSERT INTO \`LaunchCondition\` (\`Condition\`, \`Description\`) VALUES ('NVX_NEVER_SET', 'Made to fail for a test.')" ||
  { echo "FAILED: the failing package"; exit 1; }
# And one that fails late, after its service is installed and started: a deferred
# step that ends with an error, which Windows Installer rolls back.
mkdir -p "$work/late"
cp "$work/release/$msi" "$work/late/$msi"
msibuild "$work/late/$msi" \
  -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('FailLate', 1058, 'TARGETDIR', 'cmd.exe /c exit 1')" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('FailLate', 5950)" ||
  { echo "FAILED: the package that fails late"; exit 1; }
for release in release failing late; do
  python3 "$root/tools/release_scripts.py" "$work/$release/$msi" "$work/$release" ||
    { echo "FAILED: tools/release_scripts.py"; exit 1; }
done
# The release with a bound of a few seconds, which a held handle outlasts; and the
# script alone, without packages, which names the package it would run and stops.
short_wait=3
mkdir -p "$work/short" "$work/bare"
cp "$work/release/$msi" "$work/short/$msi"
sed "s/^set \"wait_seconds=$wait_seconds\"\r\$/set \"wait_seconds=$short_wait\"\r/" \
  "$work/release/move-to-package.cmd" >"$work/short/move-to-package.cmd"
grep -q "^set \"wait_seconds=$short_wait\"" "$work/short/move-to-package.cmd" ||
  { echo "FAILED: the script's bound, $wait_seconds, is not where the test shortens it"; exit 1; }
cp "$work/release/move-to-package.cmd" "$work/bare/"
# And, with the short bound, a package that fails late while something holds its new
# entry open: its deferred step starts the helper on the entry, waits until it holds
# it (30 s at most), and fails, so that the rollback leaves the entry marked.
mkdir -p "$work/latehold"
cp "$work/late/$msi" "$work/latehold/$msi"
cp "$work/short/move-to-package.cmd" "$work/latehold/"
late_hold="$(wine_windows_path "$work/late-held")"
msibuild "$work/latehold/$msi" \
  -q "UPDATE \`CustomAction\` SET \`Target\` = 'cmd.exe /c start \"\" \"$(wine_windows_path "$holder")\" \"Norvaxis Check\" \"$late_hold\" & (for /l %i in (1,1,30) do @if not exist \"$late_hold.open\" ping -n 2 127.0.0.1 >nul) & exit 1' WHERE \`Action\` = 'FailLate'" ||
  { echo "FAILED: the package that fails late with its entry held"; exit 1; }

wine_prefix_create "$work" "$arch" || exit 2
wine_session_start "$work/session.log"
# cmd and the programs it starts as Windows runs them: 64-bit in a 64-bit prefix.
wine_checks_use "$arch"

service_key='HKLM\System\CurrentControlSet\Services\Norvaxis Check'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
old="C:\\Old Folder\\nvxcheck.exe"
old_unix="$WINEPREFIX/drive_c/Old Folder/nvxcheck.exe"
installed="C:\\Program Files\\Norvaxis Check\\nvxcheck.exe"
installed_unix="$WINEPREFIX/drive_c/Program Files/Norvaxis Check/nvxcheck.exe"
product=$(msiinfo export "$work/release/$msi" Property | tr -d '\r' |
  awk -F '\t' '$1 == "ProductCode" { print $2 }')

path_is() {  # ImagePath as "TYPE DATA"; Wine's installer writes it unquoted
  local seen
  seen=$(reg_value "$service_key" ImagePath)
  [ "${seen#* }" = "$1" ] || { echo "  ImagePath: \"$seen\", expected \"$1\""; return 1; }
}
# The script's lines, and its status as Wine hands it to the shell: the low 8 bits.
move() {  # release, name of the run
  local code=0
  "${run[@]}" cmd /c "$(wine_windows_path "$work/$1/move-to-package.cmd")" \
    "$(wine_windows_path "$work/$2-msi.log")" </dev/null >"$work/$2.txt" 2>>"$work/wine.log" ||
    code=$?
  tr -d '\r' <"$work/$2.txt" >"$work/$2.lines"
  echo "$code" >"$work/$2.status"
}
status_is() {  # name of the run, status expected
  local seen
  seen=$(cat "$work/$1.status")
  [ "$seen" -eq $(($2 & 255)) ] || { echo "  exit status $seen, expected $2 & 255"; return 1; }
}
said() { grep -qF -- "$2" "$work/$1.lines" || { echo "  no line with \"$2\""; return 1; }; }
not_said() { ! grep -qF -- "$2" "$work/$1.lines" || { echo "  a line with \"$2\""; return 1; }; }
entry_gone() { ! "${run[@]}" sc query "Norvaxis Check" </dev/null >/dev/null 2>&1; }
# A handle to the entry, held by a helper for as long as the file DIR/NAME exists.
hold() {  # name
  touch "$work/$1"
  "${run[@]}" "$(wine_windows_path "$holder")" "Norvaxis Check" "$(wine_windows_path "$work/$1")" \
    </dev/null >>"$work/wine.log" 2>&1 &
  wine_wait_until 30 test -e "$work/$1.open"
}
# The names the script wrote under the temporary folders: Wine's TEMP and C:\windows\temp.
temp_names() {
  (cd "$WINEPREFIX/drive_c" && find windows/temp users/*/Temp users/*/AppData/Local/Temp \
    -iname '*nvxcheck*' 2>/dev/null | sort)
}

echo "--- an entry made by \"-install\" in C:\\Old Folder"
mkdir -p "${old_unix%/*}"
cp "$exe" "$old_unix"
"${run[@]}" "$old" -install </dev/null >"$work/install.txt" 2>&1
"${run[@]}" net start "Norvaxis Check" </dev/null >>"$work/wine.log" 2>&1
check "the entry runs from the old folder" path_is "\"$old\""
check "it runs" wine_wait_until 20 is_running "Norvaxis Check"

echo "--- a package that fails"
move failing failing
check "the script keeps the package's status (1603)" status_is failing 1603
check "it said it found the entry of \"-install\"" said failing "Found the \"Norvaxis Check\" entry of \"nvxcheck -install\""
check "it said it removed the entry (-remove's line)" said failing "DeleteService SUCCESS"
# Wine's log holds no trace of /norestart (REBOOT=ReallySuppress): the line is read.
quiet_line() {
  grep -qE '^start "" /wait "%msiexec%" /i "%package%" /qn /norestart /l\*v "%log%"'$'\r''$' \
    "$work/release/move-to-package.cmd"
}
check "the script runs msiexec quietly, with /norestart and a log, and waits" quiet_line
check "msiexec wrote the log named on the script's command line" \
  grep -q "LaunchConditions" "$work/failing-msi.log"
check "it said the package failed with 1603" said failing "The package failed with exit status 1603"
check "it installed the old entry again (-install's line)" said failing "Norvaxis Check installed as a service."
check "the entry is back, from the old folder" path_is "\"$old\""
check "it runs again" wine_wait_until 20 is_running "Norvaxis Check"
check "the old file is kept" test -f "$old_unix"
check "no product was installed" no_key "$uninstall_key\\$product"
check "its last line is the status" said failing "Exit status 1603."

echo "--- a package that fails after it has installed and started its service"
move late late
# Windows gives a failed deferred step 1603; Wine's msiexec gives 1627. Either way the
# script's status is the one msiexec ended with.
late_status=$(sed -n 's/^The package failed with exit status \([0-9]*\) .*/\1/p' "$work/late.lines")
check "it said the package failed (exit status ${late_status:-none})" \
  test -n "$late_status" -a "${late_status:-0}" != 0 -a "${late_status:-0}" != 3010
check "the script keeps the package's status" status_is late "${late_status:-0}"
check "the package's step ran after StartServices" grep -q "Action start .*: FailLate\." "$work/late-msi.log"
check "it installed the old entry again (-install's line)" said late "Norvaxis Check installed as a service."
check "the entry is back, from the old folder" path_is "\"$old\""
check "it runs again" wine_wait_until 20 is_running "Norvaxis Check"
check "the old file is kept" test -f "$old_unix"
check "no product was installed" no_key "$uninstall_key\\$product"

echo "--- a package that fails late, its entry held open for longer than the bound ($short_wait s)"
touch "$work/late-held"
move latehold latehold
check "the package's step started the helper, which held the entry" test -e "$work/late-held.open"
check "the script ends with the status for \"left unwatched\" ($unwatched)" status_is latehold "$unwatched"
check "it said the package failed" said latehold "The package failed with exit status"
check "it said the package's entry is still there and the machine not watched" \
  said latehold "The package's removed entry is still there after $short_wait seconds"
check "it did not run -install" not_said latehold "Norvaxis Check installed as a service."
check "the old file is kept" test -f "$old_unix"
rm -f "$work/late-held"
check "once the handle is closed the entry is gone" wine_wait_until 30 entry_gone
"${run[@]}" "$old" -install </dev/null >>"$work/install.txt" 2>&1
"${run[@]}" net start "Norvaxis Check" </dev/null >>"$work/wine.log" 2>&1
check "the entry of \"-install\" is made again, and runs" wine_wait_until 20 is_running "Norvaxis Check"

echo "--- an entry held open for longer than the script's bound ($short_wait s)"
check "a helper holds the entry open" hold held
move short short
check "the script ends with the status for \"left unwatched\" ($unwatched)" status_is short "$unwatched"
check "it said it waited" said short "Waiting, for $short_wait seconds at most, until the removed entry is gone."
check "it said the entry is still there and the machine not watched" \
  said short "The removed entry is still there after $short_wait seconds"
check "it ran no msiexec" not_said short "Installing \""
check "msiexec wrote no log" test ! -e "$work/short-msi.log"
check "no product was installed" no_key "$uninstall_key\\$product"
check "the old file is kept" test -f "$old_unix"
rm -f "$work/held"
check "once the handle is closed the entry is gone" wine_wait_until 30 entry_gone
"${run[@]}" "$old" -install </dev/null >>"$work/install.txt" 2>&1
"${run[@]}" net start "Norvaxis Check" </dev/null >>"$work/wine.log" 2>&1
check "the entry of \"-install\" is made again, and runs" wine_wait_until 20 is_running "Norvaxis Check"

echo "--- the package, with the entry held open until the script waits"
temp_names >"$work/temp-before.txt"
check "a helper holds the entry open" hold waited
move release moved &
mover=$!
check "the script waits for the removed entry to be gone" \
  wine_wait_until 60 grep -q "Waiting, for $wait_seconds seconds at most" "$work/moved.txt"
rm -f "$work/waited"
wait "$mover"
temp_names >"$work/temp-after.txt"
check "the script ends with status 0" status_is moved 0
check "it said the package is installed" said moved "The package is installed."
check "the product is installed" has_key "$uninstall_key\\$product"
check "the entry is the package's" path_is "$installed"
check "nvxcheck.exe under Program Files is the package's" cmp -s "$exe" "$installed_unix"
check "the service runs" wine_wait_until 20 is_running "Norvaxis Check"
check "it said it deleted the old file" said moved "Deleted the earlier executable \"$old\"."
check "the old file and its folder are gone" test ! -e "${old_unix%/*}"
check "the script wrote nothing under the temporary folders" cmp -s "$work/temp-before.txt" "$work/temp-after.txt"
check "it kept -remove's lines in the package's folder, Logs" \
  grep -q "DeleteService SUCCESS" "${installed_unix%/*}/Logs/move-output.txt"

echo "--- once more: the package's entry"
move release again
check "the script ends with status 0" status_is again 0
check "it found the installed package by its upgrade code" said again "belongs to the installed package"
check "the product stays installed" has_key "$uninstall_key\\$product"
check "the service still runs" is_running "Norvaxis Check"

if [ "$arch" = win64 ]; then
  echo "--- once more from a 32-bit cmd, as a 32-bit deployment agent starts it"
  # Windows Installer's registration is in the 64-bit view, which a 32-bit reg.exe
  # reads only when asked (/reg:64).
  move32() {
    local code=0
    wine 'C:\windows\syswow64\cmd.exe' /c "$(wine_windows_path "$work/release/move-to-package.cmd")" \
      "$(wine_windows_path "$work/again32-msi.log")" </dev/null >"$work/again32.txt" 2>>"$work/wine.log" ||
      code=$?
    tr -d '\r' <"$work/again32.txt" >"$work/again32.lines"
    echo "$code" >"$work/again32.status"
  }
  move32
  check "the script ends with status 0" status_is again32 0
  check "it found the installed package by its upgrade code" said again32 "belongs to the installed package"
  check "the product stays installed" has_key "$uninstall_key\\$product"
fi

remove_product() {
  "${run[@]}" msiexec /x "$(wine_windows_path "$work/release/$msi")" /qn </dev/null >>"$work/wine.log" 2>&1
}
remove_product
check "the package is removed, and its entry" no_key "$service_key"

echo "--- the package chosen for each PROCESSOR_ARCHITECTURE (and PROCESSOR_ARCHITEW6432)"
# The script alone: it names the package it would run, finds it missing, and stops.
printf '@echo off\r\nset "PROCESSOR_ARCHITECTURE=%%~1"\r\nset "PROCESSOR_ARCHITEW6432=%%~2"\r\ncall "%%~3"\r\n' \
  >"$work/arch.cmd"
arch_case() {  # PROCESSOR_ARCHITECTURE, PROCESSOR_ARCHITEW6432, the package expected
  local code=0
  "${run[@]}" cmd /c "$(wine_windows_path "$work/arch.cmd")" "$1" "$2" \
    "$(wine_windows_path "$work/bare/move-to-package.cmd")" </dev/null >"$work/arch.txt" 2>>"$work/wine.log" ||
    code=$?
  tr -d '\r' <"$work/arch.txt" >"$work/arch.lines"
  echo "$code" >"$work/arch.status"
  said arch "The package for this machine ($3): \"$(wine_windows_path "$work/bare")\\nvxcheck-$version-$3.msi\"." &&
    said arch "is missing. Nothing changed." && status_is arch 1
}
while read -r native wow64 chosen; do
  [ "$wow64" = - ] && wow64=
  check "$native ${wow64:-(none)}: the $chosen package, missing, so status 1" arch_case "$native" "$wow64" "$chosen"
done <<'CASES'
x86 - x86
AMD64 - x64
ARM64 - x86
x86 AMD64 x64
x86 ARM64 x86
CASES
check "no entry was made" no_key "$service_key"

echo "--- no entry at all"
move release none
check "the script ends with status 0" status_is none 0
check "it said there is no entry and no package" \
  said none "There is no \"Norvaxis Check\" service entry and no installed package: installing the package."
check "it installed the package" has_key "$uninstall_key\\$product"
check "the entry is the package's" path_is "$installed"
check "the service runs" wine_wait_until 20 is_running "Norvaxis Check"
remove_product
check "the package is removed again, and its entry" no_key "$service_key"

echo "--- an entry made by \"-install\" in the package's own folder"
# What the deployment script of "-install" makes: the file the package then owns.
mkdir -p "${installed_unix%/*}"
cp "$exe" "$installed_unix"
"${run[@]}" "$installed" -install </dev/null >>"$work/install.txt" 2>&1
"${run[@]}" net start "Norvaxis Check" </dev/null >>"$work/wine.log" 2>&1
check "the entry runs from the package's folder" path_is "\"$installed\""
move release own
check "the script ends with status 0" status_is own 0
check "it said it kept the file, the package's own" said own "The earlier executable was the package's own file"
check "the product is installed" has_key "$uninstall_key\\$product"
check "the entry is the package's" path_is "$installed"
check "nvxcheck.exe is there, the package's" cmp -s "$exe" "$installed_unix"
check "the service runs" wine_wait_until 20 is_running "Norvaxis Check"

echo "--- the same entry, its ImagePath in 8.3 form"
remove_product
mkdir -p "${installed_unix%/*}"
cp "$exe" "$installed_unix"
"${run[@]}" "$installed" -install </dev/null >>"$work/install.txt" 2>&1
printf '@for %%%%f in ("%s") do @echo %%%%~sf\r\n' "$installed" >"$work/short.cmd"
short=$("${run[@]}" cmd /c "$(wine_windows_path "$work/short.cmd")" </dev/null 2>>"$work/wine.log" | tr -d '\r')
check "Wine's cmd gives the 8.3 form \"$short\"" test -n "$short" -a "$short" != "$installed"
"${run[@]}" reg add "$service_key" /v ImagePath /t REG_EXPAND_SZ /d "$short" /f </dev/null >>"$work/wine.log" 2>&1
"${run[@]}" net start "Norvaxis Check" </dev/null >>"$work/wine.log" 2>&1
check "the entry runs from the 8.3 path" path_is "$short"
move release short83
check "the script ends with status 0" status_is short83 0
check "it said it kept the file, the package's own" said short83 "The earlier executable was the package's own file"
check "the product is installed" has_key "$uninstall_key\\$product"
check "nvxcheck.exe is there, the package's" cmp -s "$exe" "$installed_unix"
check "the service runs" wine_wait_until 20 is_running "Norvaxis Check"

echo "--- the package without its entry"
"${run[@]}" net stop "Norvaxis Check" </dev/null >>"$work/wine.log" 2>&1
"${run[@]}" sc delete "Norvaxis Check" </dev/null >>"$work/wine.log" 2>&1
check "the entry is gone" wine_wait_until 20 entry_gone
move release lost
check "the script ends with status 1" status_is lost 1
check "it said to repair the package" said lost "but there is no \"Norvaxis Check\" entry: repair the package."
check "it made no entry" entry_gone

if [ $status -ne 0 ] || [ -n "${NVX_MOVE_KEEP:-}" ]; then
  [ -n "${NVX_MOVE_KEEP:-}" ] && cp -r "$work"/*.log "$work"/*.txt "$NVX_MOVE_KEEP/"
  for log in "$work"/*.txt "$work"/wine.log; do
    echo "--- ${log##*/}"
    tail -n 40 "$log"
  done
fi
exit $status
