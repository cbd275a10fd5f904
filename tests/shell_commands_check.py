#!/usr/bin/env python3
r"""The commands that the texts tell an administrator to type do what the texts say.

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

Every quiet msiexec command, of the texts and of the release's scripts (where the
arguments may stand in a string of their own, `$Removal = '/x {0} /qn ...'`), writes
a verbose log (`/l*v`) into Windows' own Logs folder (`%SystemRoot%\Logs`, whose
access list the guides tell how to check with icacls), or into a variable
(`"%log%"`, `` `"$log`" ``, `"{1}"`) that the script sets; and no line names a log
under a folder where standard users may create files (`%TEMP%`, which is
`C:\Windows\Temp` for SYSTEM, `C:\ProgramData`, `C:\Users\Public`): a user who makes
that file first, and holds it open, makes msiexec fail (1622) or reads what it logs.
What the scripts print or run and the texts quote (`Healthy`, the repair's arguments,
the log names) is held to the scripts' own words (QUOTED).

Reads the READMEs, HACKING.md, CODES.txt, the release's scripts, the guides under docs/, the
message table and the product's sources, prints each line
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
# The folder the logs go to, as each kind of text names it.
LOG_FOLDERS = (r"%SystemRoot%\Logs" + "\\", r"C:\Windows\Logs" + "\\",
               r"$env:SystemRoot\Logs" + "\\")
VERBOSE_LOG = re.compile(r"(?<![\w-])/l\*v\s+(?:`?\")?([^\"`\s]+)", re.IGNORECASE)
LOG_VARIABLE = re.compile(r"\{\d\}|%\w+%|\$\w+")
# A log under a folder that standard users can write.
USER_FOLDER = re.compile(r"(%TEMP%|%TMP%|\$env:TE?MP\b|C:\\Windows\\Temp|C:\\ProgramData|%ProgramData%|"
                         r"\$env:ProgramData|C:\\Users\\Public)"
                         r"(?:[\\/][^\s\"'`]*|\s+['\"]?[\w.-]*)\.log\b", re.IGNORECASE)
# msiexec's arguments in a script's string of their own: a quiet switch beside an
# install, removal or repair switch.
SCRIPT_ARGUMENTS = re.compile(r"['\"](?:[^'\"]*\s)?/[ixf]\S*\s[^'\"]*/(?:qn|quiet|passive)\b", re.IGNORECASE)


def log_problems(line, script):
    """What is wrong with the log of a quiet msiexec command on one line."""
    quiet = QUIET.search(line) and (MSIEXEC.search(line) or (script and (
        SCRIPT_ARGUMENTS.search(line) or re.search(r"msiexec", line, re.IGNORECASE))))
    if not quiet:
        return []
    log = VERBOSE_LOG.search(line)
    if not log:
        return ["a quiet msiexec without a verbose log (/l*v) in %s" % LOG_FOLDERS[0]]
    path = log.group(1)
    if not (path.lower().startswith(tuple(f.lower() for f in LOG_FOLDERS)) or
            LOG_VARIABLE.fullmatch(path)):
        return ["the log %s is not in %s, which only Administrators and SYSTEM can write"
                % (path, LOG_FOLDERS[0])]
    return []


def problems(line, script=False):
    """What is wrong with one line of text (of a script: script), as a list of reasons."""
    found = log_problems(line, script)
    if USER_FOLDER.search(line):
        found.append("a log in a folder where standard users can create files")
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
    ("    start /wait msiexec /i nvxcheck-2.5.100-x64.msi /qn /norestart /l*v \"%TEMP%\\nvxcheck-msi.log\"", False),
    ("    start /wait \"\" msiexec /x {PRODUCT-CODE} /qn /norestart /l*v \"%SystemRoot%\\Logs\\nvxcheck-msi.log\"", True),
    ("    start \"\" /wait msiexec /x {PRODUCT-CODE} /qn /norestart /l*v \"%SystemRoot%\\Logs\\nvxcheck-msi.log\"", True),
    ("    start \"\" msiexec /x {PRODUCT-CODE} /qn /norestart", False),
    ("$p = Start-Process msiexec.exe -ArgumentList \"/x $code /qn /norestart /l*v `\"$log`\"\" -Wait -PassThru", True),
    ("$p = Start-Process msiexec.exe -ArgumentList \"/x $code /qn /norestart\" -Wait", False),
    ("$p = Start-Process msiexec.exe -ArgumentList \"/x $code /qn /norestart\" -PassThru", False),
    ("Start-Process msiexec -ArgumentList \"/i x.msi /l*v %TEMP%\\a.log\" -Wait -PassThru", False),
    ("installation program `msiexec /i \"nvxcheck-2.5.100-x64.msi\" /qn /norestart /l*v C:\\Windows\\Logs\\nvxcheck-install.log`", True),
    ("  command is `msiexec /i nvxcheck-2.5.100-x64.msi /qn /norestart`, which Intune waits for", False),
    ("  install command is `msiexec /i nvxcheck-2.5.100-x64.msi /qn /norestart /l*v C:\\Windows\\Logs\\a.log`, which Intune waits for", True),
    ("  uninstall program `msiexec /x {PRODUCT-CODE} /qn /norestart /l*v C:\\Windows\\Logs\\r.log`. For a new version", True),
    ("  Intune, uninstall command:          msiexec /x @X64_PRODUCT_CODE@ /qn /norestart /l*v C:\\Windows\\Logs\\r.log", True),
    ("  installation program `start /wait msiexec /i nvxcheck-2.5.100-x64.msi /qn /norestart`", False),
    ("  Configuration Manager, installation program:  start \"\" /wait msiexec /i x.msi /qn /norestart", False),
    ("  the install command is start /wait msiexec /i x.msi /qn /norestart", False),
    ("  uninstall command `start` is refused there", False),
    ("    start /wait msiexec /i nvxcheck-2.5.100-x64.msi /qn /l*v \"%TEMP%\\nvxcheck-msi.log\"", False),
    ("  install command is `msiexec /i nvxcheck-2.5.100-x64.msi /quiet`, which Intune waits for", False),
    ("(Start-Process msiexec.exe -ArgumentList '/x {PRODUCT-CODE} /passive' -Wait -PassThru).ExitCode", False),
    ("    start /wait msiexec /fa nvxcheck-2.5.100-x64.msi", True),
    ("    start /wait msiexec /x {PRODUCT-CODE} /qn /NORESTART /L*V %SystemRoot%\\Logs\\r.log", True),
    ("  Start-Process -FilePath msiexec.exe -ArgumentList $arguments -Wait -PassThru", True),
    ("a restart started (1641) comes only from a form without /norestart", True),
    ("`msiexec` ends with 0 on success", True),
    ("the installer packages under Wine's msiexec", True),
    # The verbose log, in the folder only Administrators and SYSTEM may write.
    ("    start \"\" /wait msiexec /i x.msi /qn /norestart", False),
    ("    start \"\" /wait msiexec /i x.msi /qn /norestart /l*v \"%TEMP%\\nvxcheck-msi.log\"", False),
    ("    start \"\" /wait msiexec /i x.msi /qn /norestart /l*v C:\\Windows\\Temp\\nvxcheck-msi.log", False),
    ("    start \"\" /wait msiexec /i x.msi /qn /norestart /l*v \"C:\\ProgramData\\nvxcheck.log\"", False),
    ("    start \"\" /wait msiexec /i x.msi /qn /norestart /l*v nvxcheck-msi.log", False),
    ("    start \"\" /wait msiexec /i x.msi /qn /norestart /log \"%SystemRoot%\\Logs\\a.log\"", False),
    ("    start \"\" /wait msiexec /i x.msi /qn /norestart /l*v \"%SystemRoot%\\Logs\\nvxcheck-msi.log\"", True),
    ("$run = Start-Process msiexec.exe -ArgumentList \"/i `\"$msi`\" /qn /norestart /l*v `\"$log`\"\" -Wait -PassThru", True),
    ("(Start-Process msiexec.exe -ArgumentList '/i C:\\x.msi /qn /norestart /l*v $env:SystemRoot\\Logs\\a.log' -Wait -PassThru).ExitCode", True),
    ("$log = Join-Path $env:TEMP nvxcheck-msi.log", False),
    ("$log = Join-Path $env:SystemRoot 'Logs\\nvxcheck-msi.log'", True),
    ("Copy-Item C:\\Windows\\Temp\\x.msi -Destination C:\\Windows\\Logs\\a.log", True),
    ("    start \"\" /wait msiexec /fa nvxcheck-2.5.100-x64.msi", True),
]

# Lines of a script, where msiexec's arguments may stand alone in a string.
SCRIPT_CASES = [
    ("$Removal = '/x {0} /qn /norestart'", False),
    ("$Removal = '/x {0} /qn /norestart /l*v \"{1}\"'", True),
    ("$Repair = '/i {0} REINSTALL=ALL REINSTALLMODE=amus /qn /norestart'", False),
    ("$Repair = '/i {0} REINSTALL=ALL REINSTALLMODE=amus /qn /norestart /l*v \"{1}\"'", True),
    ("start \"\" /wait \"%msiexec%\" /i \"%package%\" /qn /norestart", False),
    ("start \"\" /wait \"%msiexec%\" /i \"%package%\" /qn /norestart /l*v \"%log%\"", True),
    ('if not defined log set "log=%TEMP%\\nvxcheck-move-msi.log"', False),
    ('if not defined log set "log=%SystemRoot%\\Logs\\nvxcheck-move-msi.log"', True),
    ("# quietly and without a restart (/qn /norestart).", True),
]

# The texts an administrator reads: the READMEs and HACKING.md, the codes each release
# carries, the message table Event Viewer renders the events with, and the texts in the
# product's sources.
TEXTS = ["README.md", "HACKING.md", "package/README.txt", "package/CODES.txt", "host/messages.mc"]
# The scripts the release carries, and the guides wherever they are kept.
SCRIPT_FOLDERS = ["package"]
GUIDE_FOLDERS = ["docs"]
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


# What the release's scripts print or run, as the texts quote it: (script, the words in
# the script, the texts that quote them, the words there). Both are compared with
# their runs of spaces and line breaks made one space, and PowerShell's `" read as ".
QUOTED = [
    ("package/check-nvxcheck.ps1", "Write-Output 'Healthy'",
     ["docs/operating.md", "package/CODES.txt", "package/README.txt"], "Healthy"),
    ("package/check-nvxcheck.ps1", 'is an entry made by "nvxcheck -install", with no package installed',
     ["docs/operating.md"], 'is an entry made by "nvxcheck -install", with no package installed'),
    ("package/check-nvxcheck.ps1", "is paused: it watches nothing until it is continued or restarted.",
     ["docs/operating.md"], "is paused: it watches nothing until it is continued or restarted."),
    ("package/detect-nvxcheck.ps1", "Windows Installer could not be asked for Norvaxis Check:",
     ["docs/deploying.md"], "Windows Installer could not be asked for Norvaxis Check:"),
    ("package/repair-nvxcheck.ps1", "'/i {0} REINSTALL=ALL REINSTALLMODE=amus /qn /norestart /l*v \"{1}\"'",
     ["docs/operating.md"], "REINSTALL=ALL REINSTALLMODE=amus /qn /norestart /l*v"),
    ("package/repair-nvxcheck.ps1", "'nvxcheck-repair.log'",
     ["docs/operating.md", "docs/deploying.md", "package/CODES.txt"], "nvxcheck-repair.log"),
    ("package/remove-nvxcheck.ps1", '"nvxcheck-remove-$product.log"',
     ["docs/upgrading.md", "docs/deploying.md", "package/CODES.txt"], "nvxcheck-remove-{"),
    ("package/move-to-package.cmd", "%SystemRoot%\\Logs\\nvxcheck-move-msi.log",
     ["package/README.txt", "docs/moving-from-install.md"], "%SystemRoot%\\Logs\\nvxcheck-move-msi.log"),
]


def flat(text):
    return re.sub(r"\s+", " ", text.replace('`"', '"'))


def quoted_problems(read):
    """Where a script and the texts that quote it part: read(path) gives a file's text."""
    found = []
    for script, words, texts, quoted in QUOTED:
        if flat(words) not in flat(read(script)):
            found.append("%s: no longer has %s" % (script, words))
        for text in texts:
            if flat(quoted) not in flat(read(text)):
                found.append("%s: does not say %s, as %s has it" % (text, quoted, script))
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    failed = 0
    for line, passes in CASES:
        if (not problems(line)) != passes:
            print("rule case: %r should %s" % (line, "pass" if passes else "fail"))
            failed += 1
    # The rule itself: a text that lost one quotation, and a script that lost its words.
    def reading(path, drop):
        with open(os.path.join(root, path), encoding="utf-8") as source:
            text = source.read()
        return text.replace(drop[1], "") if path == drop[0] else text
    for drop in [("docs/operating.md", "Healthy"), ("package/repair-nvxcheck.ps1", "REINSTALLMODE=amus")]:
        if not quoted_problems(lambda path: reading(path, drop)):
            print("rule case: %s without %r should fail" % drop)
            failed += 1
    for problem in quoted_problems(lambda path: reading(path, ("", ""))):
        print(problem)
        failed += 1
    for line, passes in SCRIPT_CASES:
        if (not problems(line, script=True)) != passes:
            print("rule case, in a script: %r should %s" % (line, "pass" if passes else "fail"))
            failed += 1
    scripts = [os.path.join(folder, name) for folder in SCRIPT_FOLDERS
               for name in sorted(os.listdir(os.path.join(root, folder)))
               if name.endswith((".ps1", ".cmd"))]
    guides = [os.path.relpath(os.path.join(directory, name), root)
              for folder in GUIDE_FOLDERS for directory, _, names in os.walk(os.path.join(root, folder))
              for name in sorted(names) if name.endswith(".md")]
    for path in TEXTS + scripts + guides + list(sources(root)):
        with open(os.path.join(root, path), encoding="utf-8") as text:
            for number, line in enumerate(text, 1):
                for reason in problems(line, path in scripts):
                    print("%s:%d: %s\n    %s" % (path, number, reason, line.rstrip()))
                    failed += 1
    if failed:
        print("%d problem%s" % (failed, "" if failed == 1 else "s"))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
