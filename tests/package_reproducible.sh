#!/usr/bin/env bash
# The package: tools/package run twice for one commit, each time building in a
# temporary folder of another depth so that a build path that leaks into the bytes
# shows, gives the same archive byte for byte; the archive holds nvxcheck.exe,
# README.txt and SHA256SUMS in that order, with the commit's date, fixed
# permissions and no extra fields, and SHA256SUMS verifies. A tree with
# uncommitted changes is refused.
#
# The commit packaged is the tree as it stands (git stash create: tracked files,
# changes included), so that the test judges what is about to be committed.
set -u
cd "$(dirname "$0")/.."
unset SOURCE_DATE_EPOCH
version=$(bash tools/version) || exit 1
name="nvxcheck-$version-win32.zip"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
check() {  # description, command...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; status=1; fi
}

snapshot=$(git stash create) || exit 1
rev=${snapshot:-HEAD}

package() {  # output folder, temporary folder
  mkdir -p "$2"
  if ! TMPDIR=$2 bash tools/package --rev "$rev" --out "$1" >"$work/package.log" 2>&1; then
    cat "$work/package.log"
    echo "FAILED: tools/package --rev $rev"
    exit 1
  fi
}
package "$work/a" "$work/tmp"
package "$work/b" "$work/tmp/a/much/deeper/folder"

same_bytes() {
  cmp -s "$work/a/$name" "$work/b/$name" && return 0
  # Which member differs, and where, tells what leaked.
  mkdir -p "$work/a/x" "$work/b/x"
  (cd "$work/a/x" && python3 -m zipfile -e "../$name" .)
  (cd "$work/b/x" && python3 -m zipfile -e "../$name" .)
  for member in "$work/a/x"/*; do
    cmp "$member" "$work/b/x/${member##*/}" && continue
    cmp -l "$member" "$work/b/x/${member##*/}" | head -5
  done
  return 1
}
check "two packagings of one commit give the same bytes" same_bytes

zip="$work/a/$name"
commit_time=$(git log -1 --format=%ct "$rev")
check "nvxcheck.exe, README.txt, SHA256SUMS, dated with the commit, fixed modes, no extra fields" \
  python3 - "$zip" "$commit_time" <<'EOF'
import sys, time, zipfile
entries = zipfile.ZipFile(sys.argv[1]).infolist()
date = time.gmtime(int(sys.argv[2]))[:6]
date = date[:5] + (date[5] // 2 * 2,)  # a zip entry's seconds are even
wrong = [(e.filename, e.date_time, oct(e.external_attr >> 16), e.extra) for e in entries
         if e.date_time != date or e.extra or e.external_attr >> 16 not in (0o100644, 0o100755)]
names = [e.filename for e in entries]
for w in wrong:
    print("  entry", w, "expected date", date)
if names != ["nvxcheck.exe", "README.txt", "SHA256SUMS"]:
    print("  entries", names)
sys.exit(1 if wrong or names != ["nvxcheck.exe", "README.txt", "SHA256SUMS"] else 0)
EOF

files="$work/files"
mkdir "$files"
(cd "$files" && python3 -m zipfile -e "$zip" .)
sums_verify() {
  (cd "$files" && sha256sum --strict -c SHA256SUMS >/dev/null) &&
    [ "$(cut -d' ' -f3- "$files/SHA256SUMS" | tr '\n' ' ')" = "nvxcheck.exe README.txt " ]
}
check "SHA256SUMS verifies nvxcheck.exe and README.txt, and only those" sums_verify
check "$name.sha256 verifies the archive" \
  bash -c 'cd "$1" && sha256sum --strict -c "$2.sha256" >/dev/null' - "$work/a" "$name"

readme_for_windows() {
  local readme="$files/README.txt"
  [ "$(grep -c $'\r$' "$readme")" = "$(wc -l <"$readme")" ] &&
    [ "$(head -1 "$readme")" = "Norvaxis Check $version"$'\r' ] &&
    ! grep -q @VERSION@ "$readme"
}
check "README.txt has CRLF line ends and names \"Norvaxis Check $version\"" readme_for_windows

executable_checks() {
  bash tests/check_executable.sh "$files/nvxcheck.exe" >"$work/check.log" ||
    { cat "$work/check.log"; return 1; }
}
check "the packaged nvxcheck.exe passes the executable's checks" executable_checks

# A throwaway repository with tools/package committed and one file more.
refused() {
  local repo="$work/dirty"
  mkdir -p "$repo/tools"
  cp tools/package "$repo/tools/"
  git -C "$repo" init -q &&
    git -C "$repo" add tools/package &&
    git -C "$repo" -c user.name=test -c user.email=test@example.invalid \
      -c commit.gpgsign=false commit -q -m test &&
    echo uncommitted >"$repo/new-file" || return 1
  local code=0
  bash "$repo/tools/package" >"$work/refused.log" 2>&1 || code=$?
  [ "$code" -ne 0 ] && grep -q "uncommitted changes" "$work/refused.log" && [ ! -e "$repo/dist" ]
}
check "a tree with uncommitted changes is refused" refused

exit $status
