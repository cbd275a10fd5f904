#!/usr/bin/env bash
# The package: tools/package run twice for one commit, each time building in a
# temporary folder of another depth so that a build path that leaks into the bytes
# shows, gives the same archive and Windows Installer packages byte for byte; the
# archive holds both executables, both packages, README.txt, CODES.txt, the removal
# and the detection script, the health check and its repair, move-to-package.cmd,
# nvxcheck-forwarding.xml, the guides (README.md, docs/*.md, HACKING.md, dev/*.md) and SHA256SUMS in
# a fixed order, with the commit's date, fixed permissions and no extra fields, and
# SHA256SUMS verifies; every guide README.txt names and every relative link of the guides
# is in the archive; CODES.txt states the codes the packages beside it
# carry, and the scripts the upgrade code and version; tools/release_scripts.py, which
# writes the scripts, refuses packages that disagree, a malformed code or version, and a
# placeholder left; both packages, unsigned and
# signed, pass the ICE rules their tables could break (tests/msi_tables_check.py),
# which first catches each of its breaks of a package. A tree with uncommitted
# changes is refused.
#
# Signing, between the two: with a throwaway certificate made by openssl and a
# time-stamp authority of its own on 127.0.0.1 (tests/local_tsa.py), tools/package
# --sign --timestamp signs both executables, both packages (the executables inside
# the packages too) and the .ps1 scripts, with the osslsigncode tools/setup installs
# (2.8 or later: a machine with an older one fails here, and tools/setup mends it),
# each signature and its time stamp verify with osslsigncode,
# SHA256SUMS lists the signed files, and the password shows in no output; the
# unsigned packaging after it is still byte-identical to the one before. Once more
# signed, with a stand-in for an osslsigncode that refuses PowerShell scripts as
# Debian 12's 2.5 does: everything else is signed, the scripts are left unsigned, and
# tools/package says so.
#
# The commit packaged is the tree as it stands (git stash create: tracked files,
# changes included), so that the test judges what is about to be committed.
set -u
cd "$(dirname "$0")/.."
unset SOURCE_DATE_EPOCH
version=$(bash tools/version) || exit 1
name="nvxcheck-$version-win32.zip"
msis=("nvxcheck-$version-x86.msi" "nvxcheck-$version-x64.msi")
scripts=()
for script in package/*.ps1; do scripts+=("${script##*/}"); done
guides=(README.md $(printf '%s\n' docs/*.md | LC_ALL=C sort) HACKING.md $(printf '%s\n' dev/*.md | LC_ALL=C sort))
members=(nvxcheck.exe x64/nvxcheck.exe "${msis[@]}" README.txt CODES.txt "${scripts[@]}"
         move-to-package.cmd nvxcheck-forwarding.xml "${guides[@]}")
work=$(mktemp -d)
tsa_pid=""
trap '[ -n "$tsa_pid" ] && kill "$tsa_pid" 2>/dev/null; rm -rf "$work"' EXIT
status=0
check() {  # description, command...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; status=1; fi
}

snapshot=$(git stash create) || exit 1
rev=${snapshot:-HEAD}

package() {  # output folder, temporary folder, options...
  local out=$1 tmp=$2
  shift 2
  mkdir -p "$tmp"
  if ! TMPDIR=$tmp bash tools/package --rev "$rev" --out "$out" "$@" >"$out.log" 2>&1; then
    cat "$out.log"
    echo "FAILED: tools/package --rev $rev $*"
    exit 1
  fi
}

# A throwaway code-signing certificate, its key in a password-protected PKCS #12 file.
password="pw-$RANDOM$RANDOM-not-for-any-output"
signer="$work/signer"
mkdir -p "$signer"
if ! { openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=nvxcheck test signer" \
         -addext "extendedKeyUsage=codeSigning" -keyout "$signer/key.pem" -out "$signer/cert.pem" &&
       openssl pkcs12 -export -inkey "$signer/key.pem" -in "$signer/cert.pem" \
         -out "$signer/signer.pfx" -passout fd:3 3<<<"$password"; } >"$signer/openssl.log" 2>&1; then
  cat "$signer/openssl.log"
  echo "FAILED: a throwaway certificate"
  exit 1
fi

# The time-stamp authority, with a certificate of its own for time stamping only.
tsa="$work/tsa"
mkdir -p "$tsa"
cat >"$tsa/tsa.cnf" <<END
[ req ]
distinguished_name = name
[ name ]
[ tsa_certificate ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
[ tsa ]
default_tsa = local
[ local ]
serial = $tsa/serial
crypto_device = builtin
signer_cert = $tsa/tsa.pem
signer_key = $tsa/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256
accuracy = secs:1
ess_cert_id_chain = no
ess_cert_id_alg = sha256
END
echo 01 >"$tsa/serial"
if ! openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=nvxcheck test time stamps" \
     -config "$tsa/tsa.cnf" -extensions tsa_certificate -keyout "$tsa/tsa.key" -out "$tsa/tsa.pem" \
     >"$tsa/openssl.log" 2>&1; then
  cat "$tsa/openssl.log"
  echo "FAILED: a throwaway time-stamp certificate"
  exit 1
fi
python3 tests/local_tsa.py "$tsa/tsa.cnf" >"$tsa/port" 2>"$tsa/server.log" &
tsa_pid=$!
listening() { [ -s "$tsa/port" ]; }
deadline=$((SECONDS + 20))
until listening || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
listening || { cat "$tsa/server.log"; echo "FAILED: the local time-stamp authority"; exit 1; }

package "$work/a" "$work/tmp"
NVX_SIGN_PASSWORD=$password package "$work/signed" "$work/tmp/s" --sign "$signer/signer.pfx" \
  --timestamp "http://127.0.0.1:$(cat "$tsa/port")/"
package "$work/b" "$work/tmp/a/much/deeper/folder"
# Signing with an osslsigncode that cannot sign PowerShell scripts: a stand-in that
# answers a .ps1 as Debian 12's 2.5 does (its words, status 1, nothing written) and
# hands every other file to the real one.
old_signer="$work/old-signer"
mkdir -p "$old_signer"
cat >"$old_signer/osslsigncode" <<'END'
#!/usr/bin/env bash
if [ "${1:-}" = --version ]; then echo "osslsigncode 2.5, as Debian 12 has it"; exit 0; fi
for argument in "$@"; do
  case $argument in *.ps1) echo "Unrecognized file type: $argument"; echo "Failed"; exit 1 ;; esac
done
exec /usr/bin/osslsigncode "$@"
END
chmod +x "$old_signer/osslsigncode"
PATH="$old_signer:$PATH" NVX_SIGN_PASSWORD=$password package "$work/old" "$work/tmp/o" \
  --sign "$signer/signer.pfx"

same_bytes() {
  local msi
  for msi in "${msis[@]}"; do
    cmp "$work/a/$msi" "$work/b/$msi" || return 1
  done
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
check "two packagings of one commit, one signed in between, give the same bytes" same_bytes

zip="$work/a/$name"
commit_time=$(git log -1 --format=%ct "$rev")
check "${members[*]} SHA256SUMS, dated with the commit, fixed modes, no extra fields" \
  python3 - "$zip" "$commit_time" "${members[@]}" SHA256SUMS <<'EOF'
import sys, time, zipfile
entries = zipfile.ZipFile(sys.argv[1]).infolist()
date = time.gmtime(int(sys.argv[2]))[:6]
expected = sys.argv[3:]
date = date[:5] + (date[5] // 2 * 2,)  # a zip entry's seconds are even
wrong = [(e.filename, e.date_time, oct(e.external_attr >> 16), e.extra) for e in entries
         if e.date_time != date or e.extra or e.external_attr >> 16 not in (0o100644, 0o100755)]
names = [e.filename for e in entries]
for w in wrong:
    print("  entry", w, "expected date", date)
if names != expected:
    print("  entries", names)
sys.exit(1 if wrong or names != expected else 0)
EOF

files="$work/files"
mkdir "$files"
(cd "$files" && python3 -m zipfile -e "$zip" .)
sums_verify() {  # folder
  (cd "$1" && sha256sum --strict -c SHA256SUMS >/dev/null) &&
    [ "$(cut -d' ' -f3- "$1/SHA256SUMS" | tr '\n' ' ')" = "${members[*]} " ]
}
check "SHA256SUMS verifies ${members[*]}, and only those" sums_verify "$files"
for file in "$name" "${msis[@]}"; do
  check "$file.sha256 verifies it" \
    bash -c 'cd "$1" && sha256sum --strict -c "$2.sha256" >/dev/null' - "$work/a" "$file"
done
for file in "${msis[@]}"; do
  check "$file beside the archive is the one in it" cmp -s "$work/a/$file" "$files/$file"
done
# Unpacks a package into a folder of its own, named by `label`, and prints the path
# of the nvxcheck.exe in it.
extracted_exe() {  # package, label
  local into="$work/extracted/$2"
  mkdir -p "$into" && (cd "$into" && msiextract "$1" >/dev/null) && find "$into" -name nvxcheck.exe
}
# Each package carries the executable of its architecture from the archive.
carries() {  # package, executable
  cmp "$(extracted_exe "$1" "${1##*/}")" "$2"
}
check "the x86 package installs the archive's nvxcheck.exe" \
  carries "$files/${msis[0]}" "$files/nvxcheck.exe"
check "the x64 package installs the archive's x64/nvxcheck.exe" \
  carries "$files/${msis[1]}" "$files/x64/nvxcheck.exe"

readme_for_windows() {
  local readme="$files/README.txt"
  [ "$(grep -c $'\r$' "$readme")" = "$(wc -l <"$readme")" ] &&
    [ "$(head -1 "$readme")" = "Norvaxis Check $version"$'\r' ] &&
    ! grep -q @VERSION@ "$readme"
}
check "README.txt has CRLF line ends and names \"Norvaxis Check $version\"" readme_for_windows

# What README.txt sends the reader to travels with it: each guide it names
# (docs\NAME.md, README.md, HACKING.md) is in the archive, and so is what each link of
# the guides leads to; the guides have CRLF line ends, as README.txt has.
guides_travel() {  # folder
  python3 - "$1" "${guides[@]}" <<'EOF'
import os, re, sys
folder, guides = sys.argv[1], sys.argv[2:]
missing = []
readme = open(os.path.join(folder, "README.txt"), encoding="utf-8").read()
for name in set(re.findall(r"\b(?:docs\\)?[\w-]+\.md\b", readme)):
    if not os.path.isfile(os.path.join(folder, name.replace("\\", "/"))):
        missing.append("README.txt names " + name)
for guide in guides:
    data = open(os.path.join(folder, guide), "rb").read()
    if data.count(b"\n") != data.count(b"\r\n"):
        missing.append(guide + ": line ends")
    for target in re.findall(r"\]\(([^)#\s]+)", data.decode("utf-8")):
        if re.match(r"[a-z]+:", target):
            continue
        path = os.path.normpath(os.path.join(os.path.dirname(guide), target))
        if path.startswith("..") or not os.path.exists(os.path.join(folder, path)):
            missing.append("%s links to %s" % (guide, target))
for line in missing:
    print("  " + line)
sys.exit(1 if missing else 0)
EOF
}
check "the guides README.txt names, and what their links lead to, are in the archive" \
  guides_travel "$files"

# CODES.txt states what the packages and executables beside it carry: each code as
# the package's own Property table has it, each file version as the executable's
# version resource has it, and the exit codes a deployment meets.
codes_match() {  # folder
  local codes="$1/CODES.txt" property
  property() {  # package, name
    msiinfo export "$1/$2" Property | tr -d '\r' | awk -F '\t' -v name="$3" '$1 == name { print $2 }'
  }
  stated() {  # label
    tr -d '\r' <"$codes" | grep -F "  $1 " | sed 's/.*   *//'
  }
  local x64 x86 upgrade
  x64=$(property "$1" "${msis[1]}" ProductCode) x86=$(property "$1" "${msis[0]}" ProductCode)
  upgrade=$(property "$1" "${msis[1]}" UpgradeCode)
  [ -n "$x64" ] && [ -n "$x86" ] && [ "$x64" != "$x86" ] || { echo "  no product codes"; return 1; }
  [ "$(stated "Product code, ${msis[1]}")" = "$x64" ] || { echo "  x64 product code"; return 1; }
  [ "$(stated "Product code, ${msis[0]}")" = "$x86" ] || { echo "  x86 product code"; return 1; }
  [ "$upgrade" = "$(property "$1" "${msis[0]}" UpgradeCode)" ] &&
    [ "$(stated "Upgrade code (every version, both)")" = "$upgrade" ] || { echo "  upgrade code"; return 1; }
  [ "$(stated "Product version")" = "$(property "$1" "${msis[1]}" ProductVersion)" ] ||
    { echo "  product version"; return 1; }
  local versions
  versions="$(tools/pe_version.py "$1/x64/nvxcheck.exe" | cut -d' ' -f1), $(tools/pe_version.py "$1/nvxcheck.exe" | cut -d' ' -f1)"
  [ "$(stated "File version of nvxcheck.exe (x64, x86)")" = "$versions" ] ||
    { echo "  file versions: $versions"; return 1; }
  local field
  for field in "Configuration Manager uninstall program:     " "Intune (Win32 app) uninstall command:        "; do
    grep -qxF "  ${field}cmd.exe /c mkdir \"C:\\Program Files\\Norvaxis Check\\Logs\" 2>nul & start \"\" /wait msiexec /x $x64 /qn /norestart /l*v \"C:\\Program Files\\Norvaxis Check\\Logs\\nvxcheck-remove.log\""$'\r' "$codes" ||
      { echo "  uninstall line: $field"; return 1; }
  done
  local code
  for code in 0 3010 1641 1603 1605 1612 1618 1619 1633 1638; do
    tr -d '\r' <"$codes" | grep -qE "^  $code +[A-Z]" || { echo "  exit code $code"; return 1; }
  done
  [ "$(grep -c $'\r$' "$codes")" = "$(wc -l <"$codes")" ] || { echo "  line ends"; return 1; }
}
check "CODES.txt states the packages' product and upgrade codes, the file versions, the exit codes" \
  codes_match "$files"

# The scripts name the packages' upgrade code and version, as their Property tables
# have them, with no placeholder left, in CRLF lines.
scripts_match() {  # folder
  local upgrade version script
  upgrade=$(msiinfo export "$1/${msis[1]}" Property | tr -d '\r' | awk -F '\t' '$1 == "UpgradeCode" { print $2 }')
  version=$(msiinfo export "$1/${msis[1]}" Property | tr -d '\r' | awk -F '\t' '$1 == "ProductVersion" { print $2 }')
  [ ${#scripts[@]} -eq 4 ] || { echo "  scripts: ${scripts[*]}"; return 1; }
  for script in "${scripts[@]}"; do
    grep -qxF "\$UpgradeCode = '$upgrade'"$'\r' "$1/$script" || { echo "  $script: upgrade code"; return 1; }
    ! grep -q '@[A-Z0-9_]*@' "$1/$script" || { echo "  $script: a placeholder"; return 1; }
    [ "$(grep -c $'\r$' "$1/$script")" = "$(wc -l <"$1/$script")" ] || { echo "  $script: line ends"; return 1; }
  done
  grep -qxF "\$Deployed = [version] '$version'"$'\r' "$1/detect-nvxcheck.ps1" || { echo "  version"; return 1; }
}
check "${scripts[*]} carry the packages' upgrade code, and the detection its version" \
  scripts_match "$files"

# The ICE rules, with the departures the design accepts; --breaks first holds the
# rules to a broken copy of the first package.
ice_rules() {  # options and packages
  python3 tests/msi_tables_check.py "$@" >"$work/ice.log" 2>&1 || { cat "$work/ice.log"; return 1; }
}
check "both packages pass the ICE rules, and every break of the check is caught" \
  ice_rules --breaks "$files/${msis[1]}" "$files/${msis[0]}"

# move-to-package.cmd names the family by the code the packages carry, in braces and
# in the packed form of Windows Installer's key, and the packages by their names.
move_cmd_matches() {  # folder
  local script="$1/move-to-package.cmd" upgrade packed
  upgrade=$(msiinfo export "$1/${msis[1]}" Property | tr -d '\r' |
    awk -F '\t' '$1 == "UpgradeCode" { print $2 }')
  packed=$(python3 -c 'import sys, uuid
b = uuid.UUID(sys.argv[1]).bytes_le.hex().upper()
print("".join(b[i + 1] + b[i] for i in range(0, 32, 2)))' "$upgrade")
  [ -n "$upgrade" ] &&
    grep -qxF "set \"upgrade_code=$upgrade\""$'\r' "$script" &&
    grep -qxF "set \"packed_code=$packed\""$'\r' "$script" &&
    grep -qxF "set \"version=$version\""$'\r' "$script" &&
    [ "$(grep -c $'\r$' "$script")" = "$(wc -l <"$script")" ] &&
    ! grep -q '@[A-Z_]*@' "$script" || { echo "  upgrade code $upgrade, packed $packed"; return 1; }
}
check "move-to-package.cmd carries the packages' upgrade code and version, CRLF" \
  move_cmd_matches "$files"

# tools/release_scripts.py refuses to write scripts that would name no release, or
# another: each case a Property of a copy of the x64 package set to a value (the copy
# given with the unchanged x86 package, "-" for the copy alone), the refusal's words,
# and nothing written. The last case is a template with a placeholder the tool has no
# value for, in a copy of the tree.
release_scripts_refuses() {  # folder
  local tree="$work/refusals" name value with words out copy code case=0 tool
  mkdir -p "$tree/tools" "$tree/package" "$tree/common" "$tree/installer"
  cp tools/release_scripts.py tools/service_identity.py "$tree/tools/" &&
    cp common/service_identity.h "$tree/common/" &&
    cp installer/service_settings.cc "$tree/installer/" &&
    cp package/*.ps1 package/*.cmd "$tree/package/" &&
    printf 'set "code=@NO_SUCH_CODE@"\n' >"$tree/package/zz-unknown.cmd" || return 1
  while IFS='|' read -r name value with words; do
    case=$((case + 1))
    out="$tree/out$case" copy="$tree/copy$case.msi"
    mkdir -p "$out"
    cp "$1/${msis[1]}" "$copy"
    [ -z "$name" ] ||
      msibuild "$copy" -q "UPDATE \`Property\` SET \`Value\` = '$value' WHERE \`Property\` = '$name'" ||
      return 1
    local packages=("$copy")
    [ "$with" = - ] || packages=("$1/${msis[0]}" "$copy")
    tool=tools/release_scripts.py
    [ -n "$name" ] || tool="$tree/tools/release_scripts.py"
    code=0
    python3 "$tool" "${packages[@]}" "$out" >"$out.log" 2>&1 || code=$?
    [ "$code" -eq 1 ] && grep -qF "$words" "$out.log" && [ -z "$(ls -A "$out")" ] ||
      { echo "  $name=$value: status $code, \"$(cat "$out.log")\", wrote: $(ls "$out")"; return 1; }
  done <<'CASES'
ProductVersion|0.0.1|x86|the packages disagree
UpgradeCode|{00000000-0000-0000-0000-000000000001}|x86|the packages disagree
UpgradeCode|6F3A52C1-0D4E-4B8A-9C27-5E1B7D90A4F3|-|is not a GUID in braces
UpgradeCode|{6f3a52c1-0d4e-4b8a-9c27-5e1b7d90a4f3}|-|is not a GUID in braces
ProductVersion|2.5|-|is not three or four numbers
ProductVersion|2.5.100 |-|is not three or four numbers
||x86|nothing to write for @NO_SUCH_CODE@ in zz-unknown.cmd
CASES
}
check "tools/release_scripts.py refuses packages that disagree, a malformed code or version, a placeholder left" \
  release_scripts_refuses "$files"

executable_checks() {  # executable, architecture
  bash tests/check_executable.sh "$1" "$2" >"$work/check.log" ||
    { cat "$work/check.log"; return 1; }
}
check "the packaged nvxcheck.exe passes the executable's checks" \
  executable_checks "$files/nvxcheck.exe" x86
check "the packaged x64/nvxcheck.exe passes the 64-bit executable's checks" \
  executable_checks "$files/x64/nvxcheck.exe" x64

signed="$work/signed/files"
mkdir -p "$signed"
(cd "$signed" && python3 -m zipfile -e "../$name" .)
verifies() {  # file
  osslsigncode verify -CAfile "$signer/cert.pem" -TSA-CAfile "$tsa/tsa.pem" -in "$1" \
    >"$work/verify.log" 2>&1 &&
    grep -q "Succeeded" "$work/verify.log" || { cat "$work/verify.log"; return 1; }
}
for file in nvxcheck.exe x64/nvxcheck.exe "${msis[@]}"; do
  check "signed: $file has a valid Authenticode signature" verifies "$signed/$file"
  check "signed: $file is signed with SHA-256" \
    grep -q "Message digest algorithm *: SHA256" "$work/verify.log"
  check "signed: $file has a time stamp of the server named, and it verifies" \
    grep -q "Timestamp Server Signature verification: ok" "$work/verify.log"
done
# The scripts, signed by the osslsigncode that tools/setup installs: a newer one that
# happens to be on the machine would prove nothing of it.
signer_is_setups() {
  local version
  version=$(dpkg-query -W -f='${Version}' osslsigncode 2>/dev/null) &&
    dpkg --compare-versions "$version" ge 2.8 &&
    [ "$(command -v osslsigncode)" = /usr/bin/osslsigncode ] ||
    { echo "  osslsigncode ${version:-not installed} at $(command -v osslsigncode): run tools/setup"; return 1; }
}
check "signed: osslsigncode is the one tools/setup installs, 2.8 or later" signer_is_setups
for file in "${scripts[@]}"; do
  check "signed: $file has a valid Authenticode signature" verifies "$signed/$file"
  check "signed: $file has a time stamp of the server named, and it verifies" \
    grep -q "Timestamp Server Signature verification: ok" "$work/verify.log"
done
for file in "${msis[@]}"; do
  check "signed: $file beside the archive is the one in it" \
    cmp -s "$signed/$file" "$work/signed/$file"
done
signed_inside() {  # package
  verifies "$(extracted_exe "$1" "signed-${1##*/}")"
}
check "signed: the x86 package installs a signed nvxcheck.exe" signed_inside "$signed/${msis[0]}"
check "signed: the x64 package installs a signed nvxcheck.exe" signed_inside "$signed/${msis[1]}"
check "signed: SHA256SUMS verifies the signed files" sums_verify "$signed"
check "signed: CODES.txt states the signed packages' codes" codes_match "$signed"
check "signed: both packages pass the ICE rules" ice_rules "$signed/${msis[1]}" "$signed/${msis[0]}"
check "signed: the signed build's product codes are not the unsigned one's" \
  bash -c '! cmp -s "$1" "$2"' - "$files/CODES.txt" "$signed/CODES.txt"
check "signed: the unsigned nvxcheck.exe differs from the signed one" \
  bash -c '! cmp -s "$1" "$2"' - "$files/nvxcheck.exe" "$signed/nvxcheck.exe"
# With an osslsigncode that cannot sign PowerShell scripts the release is signed all
# the same, its scripts are not, and tools/package says so and where the way to sign
# them is.
old_files="$work/old/files"
mkdir -p "$old_files"
(cd "$old_files" && python3 -m zipfile -e "../$name" .)
scripts_left_unsigned() {
  local script
  grep -q "osslsigncode 2.5, as Debian 12 has it cannot sign PowerShell scripts" "$work/old.log" &&
    grep -q "Set-AuthenticodeSignature" "$work/old.log" || { cat "$work/old.log"; return 1; }
  for script in "${scripts[@]}"; do
    ! grep -q "SIG # Begin signature block" "$old_files/$script" || { echo "  $script signed"; return 1; }
  done
  verifies "$old_files/x64/nvxcheck.exe" && verifies "$old_files/${msis[1]}" && sums_verify "$old_files"
}
check "signed with an osslsigncode that cannot sign scripts: all else signed, the scripts not, and it says so" \
  scripts_left_unsigned
check "README.txt says how an administrator signs the scripts (Set-AuthenticodeSignature)" \
  grep -q "Set-AuthenticodeSignature -Certificate" package/README.txt

# The password in no output of tools/package, in no file it wrote, in no log.
no_password() {
  ! grep -r -a -q -F -- "$password" "$work/signed" "$work/signed.log" "$work/old" "$work/old.log" \
    "$work/a" "$work/b" "$work/tmp"
}
check "signed: the password shows in no output and no file" no_password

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
