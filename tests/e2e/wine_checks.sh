# Shell functions that the Wine tests of the package and its scripts ask the machine
# with: the registry through reg, a service's state through sc. Source this file after
# tools/wine_prefix.sh and wine_prefix_create, then call wine_checks_use ARCH. Every
# Wine program here runs with "${run[@]}" and reads /dev/null, as tools/wine_prefix.sh
# asks of every Wine command.

# Sets run=(...) to the loader of the prefix's own architecture, so that reg, sc,
# msiexec and cmd are the programs Windows runs: 64-bit ones in a 64-bit prefix.
wine_checks_use() {  # win32 or win64
  if [ "$1" = win64 ]; then run=(/usr/lib/wine/wine64); else run=(wine); fi
}

# A value as `reg query` prints it, "TYPE DATA"; empty when the key or value is absent.
reg_value() {  # key, name
  "${run[@]}" reg query "$1" /v "$2" </dev/null 2>/dev/null | tr -d '\r' |
    awk -v name="$2" -F '    ' '$2 == name { print $3 " " $4 }'
}

# Whether the registry key exists.
has_key() { "${run[@]}" reg query "$1" </dev/null >/dev/null 2>&1; }

# Whether the registry key is absent.
no_key() { ! has_key "$1"; }

# The service's state as `sc query` names it (RUNNING, STOPPED, ...); empty when there
# is no such service.
state_of() {  # service name
  "${run[@]}" sc query "$1" </dev/null 2>/dev/null | tr -d '\r' |
    awk '$1 == "STATE" { print $4 }'
}

# Whether the service runs.
is_running() { [ "$(state_of "$1")" = RUNNING ]; }
