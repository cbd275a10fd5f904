#!/usr/bin/env python3
"""The commands that the texts tell an administrator to type do what the texts say.

Windows PowerShell reads a bare `sc` as Set-Content, so `sc continue Norvaxis` there
writes a file named "continue"; every text names `sc.exe`. Neither PowerShell nor an
interactive command prompt waits for msiexec, a windowed program, so a bare
`msiexec /i ...` loses its exit code; every msiexec line is `start /wait msiexec ...`
(cmd; `start "" /wait msiexec ...` too, since a quoted first argument of `start` is
its window title) or `Start-Process msiexec... -Wait -PassThru` (PowerShell), or the
value of a deployment tool's own field (Configuration Manager's installation and
uninstall program, Intune's install and uninstall command), which the tool runs
itself and waits for. Such a field runs a program with its arguments, not cmd: a
value that begins with `start`, a cmd built-in, fails there. A quiet msiexec (/qn,
/quiet, /passive) restarts Windows by itself when the install needs it (1641), so
every quiet msiexec line carries `/norestart`, which turns that into 3010. `%TEMP%`
is not expanded by PowerShell.

Reads the READMEs, HACKING.md, CODES.txt, the release's scripts, the guides under dev/
and docs/, the message table and the product's sources, prints each line
that breaks a rule with its file and number, and ends with status 1 if any does.
Before that it holds the rules to a table of lines that must and must not pass,
so that a rule that no longer catches anything fails too.

    tests/shell_commands_check.py SOURCE_ROOT
"""
import os
import re
import sys

# "sc" as a command word: not part of a longer name (desc, sc.exe, wine's own), and
# followed by a subcommand.
BARE_SC = re.compile(r"(?<![\w.\\/$-])sc(?=[ \t]+[a-z])")
MSIEXEC = re.compile(r"(?<![\w.\\/-])msiexec(\.exe)?(?=[\s'\"`]+(/|-ArgumentList))", re.IGNORECASE)
START_WAIT = re.compile(r"\bstart\s+(\"\"\s+)?/wait\s+(\"[^\"]*\"\s+)?msiexec\b", re.IGNORECASE)
START_PROCESS = re.compile(r"\bStart-Process\b", re.IGNORECASE)
FIELDS = r"installation program|install command|uninstall program|uninstall command"
TOOL_FIELD = re.compile(FIELDS, re.IGNORECASE)
# A field's value that begins with start: "installation program `start ...`",
# "install command is start ...", "uninstall program:  start ...".
FIELD_START = re.compile(r"(?:%s)\W*(?:is\s+)?`?start\b" % FIELDS, re.IGNORECASE)
QUIET = re.compile(r"(?<![\w-])/(qn|quiet|passive)\b", re.IGNORECASE)
NORESTART = re.compile(r"(?<![\w-])/norestart\b", re.IGNORECASE)


def problems(line):
    """What is wrong with one line of text, as a list of reasons."""
    found = []
    if BARE_SC.search(line):
        found.append("bare sc: PowerShell runs Set-Content; write sc.exe")
    if MSIEXEC.search(line) and not TOOL_FIELD.search(line):
        if START_PROCESS.search(line):
            if not (re.search(r"-Wait\b", line) and re.search(r"-PassThru\b", line)):
                found.append("Start-Process msiexec without -Wait -PassThru loses the exit code")
        elif not START_WAIT.search(line):
            found.append("msiexec without start /wait or Start-Process -Wait -PassThru loses the exit code")
    if FIELD_START.search(line):
        found.append("a deployment tool's field runs a program: start is a cmd built-in")
    if MSIEXEC.search(line) and QUIET.search(line) and not NORESTART.search(line):
        found.append("a quiet msiexec without /norestart restarts Windows when it needs to (1641)")
    if START_PROCESS.search(line) and "%TEMP%" in line.upper():
        found.append("PowerShell does not expand %TEMP%; write $env:TEMP")
    return found


# (line, must it pass)
CASES = [
    ("  (the Services applet, or `sc continue Norvaxis`), which", False),
    ("sc query \"Norvaxis Check\" >nul 2>&1", False),
    ("or sc stop Norvaxis", False),
    ("applet, or sc.exe continue Norvaxis), which nvxcheck never sends.", True),
    ("sc.exe qfailure \"Norvaxis Check\"", True),
    ("the service's description", True),
    ("misc settings", True),
    ("    msiexec /i nvxcheck-2.5.100-x64.msi /qn /l*v \"%TEMP%\\nvxcheck-msi.log\"", False),
    ("    msiexec /x {PRODUCT-CODE} /qn", False),
    ("  msiexec.exe /x nvxcheck-2.5.100-x64.msi /qn", False),
    ("    start /wait msiexec /i nvxcheck-2.5.100-x64.msi /qn /norestart /l*v \"%TEMP%\\nvxcheck-msi.log\"", True),
    ("    start /wait \"\" msiexec /x {PRODUCT-CODE} /qn /norestart", True),
    ("    start \"\" /wait msiexec /x {PRODUCT-CODE} /qn /norestart", True),
    ("    start \"\" msiexec /x {PRODUCT-CODE} /qn /norestart", False),
    ("$p = Start-Process msiexec.exe -ArgumentList \"/x $code /qn /norestart\" -Wait -PassThru", True),
    ("$p = Start-Process msiexec.exe -ArgumentList \"/x $code /qn /norestart\" -Wait", False),
    ("$p = Start-Process msiexec.exe -ArgumentList \"/x $code /qn /norestart\" -PassThru", False),
    ("Start-Process msiexec -ArgumentList \"/i x.msi /l*v %TEMP%\\a.log\" -Wait -PassThru", False),
    ("installation program `msiexec /i \"nvxcheck-2.5.100-x64.msi\" /qn /norestart`", True),
    ("  command is `msiexec /i nvxcheck-2.5.100-x64.msi /qn /norestart`, which Intune waits for", False),
    ("  install command is `msiexec /i nvxcheck-2.5.100-x64.msi /qn /norestart`, which Intune waits for", True),
    ("  uninstall program `msiexec /x {PRODUCT-CODE} /qn /norestart`. For a new version", True),
    ("  Intune, uninstall command:          msiexec /x @X64_PRODUCT_CODE@ /qn /norestart", True),
    ("  installation program `start /wait msiexec /i nvxcheck-2.5.100-x64.msi /qn /norestart`", False),
    ("  Configuration Manager, installation program:  start \"\" /wait msiexec /i x.msi /qn /norestart", False),
    ("  the install command is start /wait msiexec /i x.msi /qn /norestart", False),
    ("  uninstall command `start` is refused there", False),
    ("    start /wait msiexec /i nvxcheck-2.5.100-x64.msi /qn /l*v \"%TEMP%\\nvxcheck-msi.log\"", False),
    ("  install command is `msiexec /i nvxcheck-2.5.100-x64.msi /quiet`, which Intune waits for", False),
    ("(Start-Process msiexec.exe -ArgumentList '/x {PRODUCT-CODE} /passive' -Wait -PassThru).ExitCode", False),
    ("    start /wait msiexec /fa nvxcheck-2.5.100-x64.msi", True),
    ("    start /wait msiexec /x {PRODUCT-CODE} /qn /NORESTART", True),
    ("  Start-Process -FilePath msiexec.exe -ArgumentList $arguments -Wait -PassThru", True),
    ("a restart started (1641) comes only from a form without /norestart", True),
    ("`msiexec` ends with 0 on success", True),
    ("the installer packages under Wine's msiexec", True),
]

# The texts an administrator reads: the READMEs and HACKING.md, the codes each release
# carries, the message table Event Viewer renders the events with, and the texts in the
# product's sources.
TEXTS = ["README.md", "HACKING.md", "package/README.txt", "package/CODES.txt", "host/messages.mc"]
# The scripts the release carries, and the guides wherever they are kept: the
# developers' references beside HACKING.md and the administrators' guides.
SCRIPT_FOLDERS = ["package"]
GUIDE_FOLDERS = ["dev", "docs"]
SOURCE_FOLDERS = ["host", "monitor", "installer", "common", "platform"]


def sources(root):
    for folder in SOURCE_FOLDERS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if name.endswith((".cc", ".h")) and not name.endswith("_test.cc"):
                    path = os.path.relpath(os.path.join(directory, name), root)
                    if "/standin/" in path or "/contract/" in path:
                        continue
                    yield path


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    failed = 0
    for line, passes in CASES:
        if (not problems(line)) != passes:
            print("rule case: %r should %s" % (line, "pass" if passes else "fail"))
            failed += 1
    scripts = [os.path.join(folder, name) for folder in SCRIPT_FOLDERS
               for name in sorted(os.listdir(os.path.join(root, folder))) if name.endswith(".ps1")]
    guides = [os.path.relpath(os.path.join(directory, name), root)
              for folder in GUIDE_FOLDERS for directory, _, names in os.walk(os.path.join(root, folder))
              for name in sorted(names) if name.endswith(".md")]
    for path in TEXTS + scripts + guides + list(sources(root)):
        with open(os.path.join(root, path), encoding="utf-8") as text:
            for number, line in enumerate(text, 1):
                for reason in problems(line):
                    print("%s:%d: %s\n    %s" % (path, number, reason, line.rstrip()))
                    failed += 1
    if failed:
        print("%d problem%s" % (failed, "" if failed == 1 else "s"))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
