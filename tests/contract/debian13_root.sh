# Shell functions for the Debian 13 root whose Wine (10) is the contract suite's second
# service manager, beside the machine's own Wine. Source this file. tools/setup makes
# the root once and keeps it; run_contract_debian13.sh runs the suite inside it.
#
#   debian13_root              the root's folder (NVX_DEBIAN13_ROOT, default below)
#   debian13_mirror            the Debian mirror this machine takes its own release from
#   debian13_make              makes the root, or finishes one left half made; nothing
#                              when it is complete
#   debian13_run ROOT CMD...   runs CMD inside ROOT with /proc, /dev and a /tmp of its
#                              own mounted, in a mount namespace of its own
#
# Every mount is made inside a private mount namespace (unshare), so none is seen
# outside it, none outlives it, even when the command is killed, and two runs side by
# side do not share a /tmp; each is also unmounted on the way out.

debian13_root() {
  echo "${NVX_DEBIAN13_ROOT:-/var/lib/nvxcheck/debian13}"
}

# What the root holds, written into its marker once it holds it all: a root whose
# marker says otherwise is finished again (apt-get install is idempotent).
debian13_recipe="trixie minbase; i386; wine wine32:i386 wine64"

# The URI of the first enabled "deb" source, in either of apt's formats, whose suite is
# the machine's own release (/etc/os-release): a Debian mirror, not the security
# archive and not another vendor's repository.
debian13_mirror() {
  local codename f
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 1
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # deb [options] URI SUITE COMPONENTS...
    awk -v want="$codename" '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        if ($(i + 1) == want) { print $i; found = 1; exit }
      }
      END { exit !found }' "$f" && return 0
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v want="$codename" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && enabled != "no" && (" " suites " ") ~ (" " want " ") && uris != "") {
          split(uris, u, " "); print u[1]; found = 1; exit
        }
        types = ""; uris = ""; suites = ""; enabled = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^#/ { next }
      tolower($1) == "types:" { $1 = ""; types = $0 }
      tolower($1) == "uris:" { $1 = ""; uris = $0 }
      tolower($1) == "suites:" { $1 = ""; suites = $0 }
      tolower($1) == "enabled:" { enabled = tolower($2) }
      END { if (!found) flush(); exit !found }' "$f" && return 0
  done
  return 1
}

# Whether anything is mounted at or below `dir` in this mount namespace.
debian13_mounted_below() {
  local dir=$1
  awk -v d="$dir" '$2 == d || index($2, d "/") == 1 { found = 1 } END { exit !found }' \
    /proc/self/mounts
}

debian13_run() {
  local root=$1
  shift
  unshare --mount --propagation private -- bash -c '
    root=$1
    shift
    clean() {
      umount "$root/tmp" 2>/dev/null
      umount -R "$root/dev" 2>/dev/null
      umount "$root/proc" 2>/dev/null
    }
    trap clean EXIT
    mount -t proc proc "$root/proc" &&
      mount --rbind /dev "$root/dev" &&
      mount -t tmpfs -o mode=1777 tmpfs "$root/tmp" || exit 125
    chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
      HOME=/root LANG=C.UTF-8 "$@"
  ' debian13-run "$root" "$@"
}

# Made in stages, each of which a later run can tell is done: debootstrap into a
# folder beside the root, moved into place only once complete (a half-made one is
# removed and made anew), then Wine installed inside, then the marker.
debian13_make() {
  local root mirror
  root=$(debian13_root)
  if [ -f "$root/.nvx-root" ] && [ "$(cat "$root/.nvx-root")" = "$debian13_recipe" ]; then
    return 0
  fi
  mkdir -p "$(dirname "$root")" || return 1
  # One maker at a time, whichever checkout runs tools/setup.
  exec {lock}>"$root.lock" || return 1
  flock "$lock" || return 1
  if [ -f "$root/.nvx-root" ] && [ "$(cat "$root/.nvx-root")" = "$debian13_recipe" ]; then
    exec {lock}>&-
    return 0
  fi
  if debian13_mounted_below "$root" || debian13_mounted_below "$root.new"; then
    echo "something is mounted inside $root: unmount it first" >&2
    exec {lock}>&-
    return 1
  fi
  if [ ! -d "$root" ]; then
    mirror=$(debian13_mirror) || {
      echo "no Debian mirror for this release in /etc/apt/sources.list*" >&2
      exec {lock}>&-
      return 1
    }
    rm -rf --one-file-system -- "$root.new"
    echo "debootstrap of Debian 13 into $root (once)"
    if ! debootstrap --variant=minbase --arch=amd64 trixie "$root.new" "$mirror" \
         </dev/null >"$root.debootstrap.log" 2>&1; then
      echo "debootstrap failed; its log: $root.debootstrap.log" >&2
      tail -n 20 "$root.debootstrap.log" >&2
      exec {lock}>&-
      return 1
    fi
    mv -- "$root.new" "$root" || { exec {lock}>&-; return 1; }
  fi
  echo "wine inside $root"
  if ! debian13_run "$root" sh -c '
         export DEBIAN_FRONTEND=noninteractive
         # What an interrupted run left unpacked is configured where it can be, and the
         # install below brings what the rest still lacks.
         dpkg --configure -a >/dev/null 2>&1
         { dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386; } &&
           apt-get update -q &&
           apt-get install -y -q -f --no-install-recommends wine wine32:i386 wine64 &&
           apt-get clean' </dev/null >"$root.apt.log" 2>&1; then
    echo "installing wine inside $root failed; its log: $root.apt.log" >&2
    tail -n 20 "$root.apt.log" >&2
    exec {lock}>&-
    return 1
  fi
  echo "$debian13_recipe" >"$root/.nvx-root"
  exec {lock}>&-
}
