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
a verbose log (`/l*v`) into the one folder the guides name for logs, `Logs` in the
package's folder under Program Files (`%ProgramFiles%\Norvaxis Check\Logs`: a folder an
elevated administrator or SYSTEM makes there is not writable by users, and the guides
tell how to check it with icacls), or into a variable
(`"%log%"`, `` `"$log`" ``, `"{1}"`) that the script sets; and no line names a log
under a folder where standard users may create files (`%TEMP%`, which is
`C:\Windows\Temp` for SYSTEM, `C:\ProgramData`, `C:\Users\Public`): a user who makes
that file first, and holds it open, makes msiexec fail (1622) or reads what it logs.
No text or script names another folder for logs, Windows' own Logs folder
(`%SystemRoot%\Logs`) included, whose access no page the guides rest on states.
What the scripts print or run and the texts quote (`Healthy`, the repair's arguments,
the log names) is held to the scripts' own words (QUOTED).

Nothing that runs elevated names a fixed file or folder under a folder where standard
users may create names first and hold them: `C:\Windows\Temp` (LocalSystem's
%TEMP%), `C:\ProgramData`, `C:\Users\Public`, a folder of its own at the root of
`C:\`, and, in what runs as SYSTEM, %TEMP% itself. What runs as SYSTEM: the release's
scripts, whole; in the guides, a script (a code block with `@echo off` or
`setlocal`), and a paragraph or code block that names one of the release's scripts,
a deployment tool's field, or SYSTEM. An administrator's own %TEMP%, in a prompt or
session of theirs, lies in their profile. A name made at random (`[guid]`, a
variable) is no fixed name. A remoting recipe (a PowerShell block that copies with
`-ToSession`) has the parts of its staging (STAGING_PARTS): a random name, the folder
made with its access list in one call, `-ErrorAction Stop` on every copy, SHA-256 on
both sides, the folder removed. The move script's figures, as the texts state them,
are those `tools/release_scripts.py` writes it with (FIGURES).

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
# The folder the logs go to, as each kind of text names it.
LOG_FOLDERS = (r"%ProgramFiles%\Norvaxis Check\Logs" + "\\",
               r"C:\Program Files\Norvaxis Check\Logs" + "\\",
               r"$env:ProgramFiles\Norvaxis Check\Logs" + "\\")
# The log's path after /l*v: quoted (it has spaces), or a bare word.
VERBOSE_LOG = re.compile(r"(?<![\w-])/l\*v\s+(?:\\?`?\"([^\"`]+)|([^\"`\s]+))", re.IGNORECASE)
# Another folder for logs: Windows' own Logs folder, as cmd and PowerShell name it.
OTHER_LOG_FOLDER = re.compile(r"(?:%SystemRoot%|%windir%|\$env:SystemRoot|\$env:windir|C:\\Windows)"
                              r"(?:\\|\s+['\"]|\s+\(?['\"])Logs\b", re.IGNORECASE)
LOG_VARIABLE = re.compile(r"\{\d\}|%\w+%|\$\w+")
# A log under a folder that standard users can write.
USER_FOLDER = re.compile(r"(%TEMP%|%TMP%|\$env:TE?MP\b|C:\\Windows\\Temp|C:\\ProgramData|%ProgramData%|"
                         r"\$env:ProgramData|C:\\Users\\Public)"
                         r"(?:[\\/][^\s\"'`]*|\s+['\"]?[\w.-]*)\.log\b", re.IGNORECASE)
# msiexec's arguments in a script's string of their own: a quiet switch beside an
# install, removal or repair switch.
SCRIPT_ARGUMENTS = re.compile(r"['\"](?:[^'\"]*\s)?/[ixf]\S*\s[^'\"]*/(?:qn|quiet|passive)\b", re.IGNORECASE)

# Folders where standard users may create names (the machine's %TEMP% for SYSTEM,
# ProgramData, Public, the drive's root), as cmd and PowerShell write them; and, for
# what runs as SYSTEM, %TEMP% itself.
ENV = lambda name: r"(?:%%%s%%|\$env:%s\b)" % (name, name)
SHARED = r"(?:C:|%s)\\Windows\\Temp|%s\\Temp|(?:C:|%s)\\ProgramData|%s|%s|(?:C:|%s)\\Users\\Public|%s" % (
    ENV("SystemDrive"), "(?:%s|%s)" % (ENV("SystemRoot"), ENV("windir")), ENV("SystemDrive"),
    ENV("ProgramData"), ENV("ALLUSERSPROFILE"), ENV("SystemDrive"), ENV("PUBLIC"))
SYSTEM_TEMP = r"%s|%s" % (ENV("TEMP"), ENV("TMP"))
# The root's own folders, which users cannot write (Users\Public is caught above).
ROOT = r"(?:C:|%s)\\(?!(?:Windows|Program Files(?: \(x86\))?|Users)\b)" % ENV("SystemDrive")


def fixed_under(folders):
    """A fixed name after a folder: FOLDER\\name, or Join-Path FOLDER name."""
    return re.compile(r"(?:%s)\\(?=\w)|Join-Path\s+(?:-Path\s+)?['\"]?(?:%s)['\"]?\s+"
                      r"(?:-ChildPath\s+)?['\"]?(?=\w)" % (folders, folders), re.IGNORECASE)


FIXED_UNDER_SHARED = fixed_under(SHARED)
FIXED_UNDER_TEMP = fixed_under(SYSTEM_TEMP)
FIXED_UNDER_ROOT = re.compile(r"(?<![\w$%%])%s(?=\w)" % ROOT, re.IGNORECASE)
# Names under the root that the texts only find, empty or plant, never make for what
# they run: the example folder of an existing entry of "-install", and the file a
# test plants to show what an unquoted path runs.
ROOT_EXAMPLES = re.compile(r"C:\\Old Folder\b|C:\\Program\.exe\b", re.IGNORECASE)
# What makes a paragraph or code block one that runs as SYSTEM.
AS_SYSTEM = re.compile(r"move-to-package|remove-nvxcheck|detect-nvxcheck|\bSYSTEM\b|LocalSystem|"
                       r"@echo off|^\s*setlocal\b|" + FIELDS, re.IGNORECASE | re.MULTILINE)


def log_problems(line, script):
    """What is wrong with the log of a quiet msiexec command on one line."""
    quiet = QUIET.search(line) and (MSIEXEC.search(line) or (script and (
        SCRIPT_ARGUMENTS.search(line) or re.search(r"msiexec", line, re.IGNORECASE))))
    if not quiet:
        return []
    log = VERBOSE_LOG.search(line)
    if not log:
        return ["a quiet msiexec without a verbose log (/l*v) in %s" % LOG_FOLDERS[0]]
    path = log.group(1) or log.group(2)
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
    if OTHER_LOG_FOLDER.search(line):
        found.append("a folder for logs other than %s, the one the guides name" % LOG_FOLDERS[0])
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


def staging_problems(line, system):
    """A fixed name under a folder that standard users can write, in a line that runs
    elevated; under %TEMP% too when it runs as SYSTEM."""
    found = []
    if FIXED_UNDER_SHARED.search(line):
        found.append("a fixed name under a folder that standard users can write")
    if FIXED_UNDER_ROOT.search(ROOT_EXAMPLES.sub("", line)):
        found.append("a fixed name at the root of C:, where standard users can make it first")
    if system and FIXED_UNDER_TEMP.search(line):
        found.append("a fixed name under %TEMP%, which is C:\\Windows\\Temp for SYSTEM")
    return found


# The figures of the move script as the texts state them, held to the one table the
# scripts are written from (tools/release_scripts.py, FIGURES): its bound, "N seconds
# at most, until ...", and its status for a machine left unwatched, "N ... left
# unwatched". Each text must state both.
FIGURE_TEXTS = ["docs/moving-from-install.md", "package/README.txt"]
WAIT_STATED = re.compile(r"(\d+) seconds at most(?=\W{0,3}(?:until|\(no package))")
UNWATCHED_STATED = re.compile(r"(\d+)[\s,:(\"|]{1,5}left unwatched", re.IGNORECASE)


def figure_problems(text, figures):
    found = []
    for pattern, name, what in ((WAIT_STATED, "MOVE_WAIT_SECONDS", "the bound of the wait"),
                                (UNWATCHED_STATED, "MOVE_UNWATCHED", "the status for left unwatched")):
        stated = pattern.findall(text)
        if not stated:
            found.append("%s is not stated" % what)
        for value in stated:
            if value != figures[name]:
                found.append("%s is stated as %s; the scripts are written with %s" % (what, value, figures[name]))
    return found

# A remoting recipe (a PowerShell block that copies with -ToSession) stages as the
# guides say: a folder of a random name made with its access list in one call
# (Administrators and SYSTEM only, inheritance off), every copy stopping at its first
# error, each file's SHA-256 compared on the target before anything runs, and the
# folder removed afterwards. PowerShell's behaviour cannot be run here; its text is
# held to these parts.
STAGING_PARTS = [
    (re.compile(r"\[guid\]::NewGuid\(\)"), "no random name"),
    (re.compile(r"SetAccessRuleProtection\(\$true, \$false\)"), "inheritance not turned off"),
    (re.compile(r"'S-1-5-32-544', 'S-1-5-18'"), "not Administrators and SYSTEM alone"),
    (re.compile(r"\[System\.IO\.Directory\]::CreateDirectory\(\$\w+, \$acl\)"),
     "the folder not made with its access list in one call"),
    (re.compile(r"Get-FileHash .*SHA256"), "no SHA-256 computed on the administrator's side"),
    (re.compile(r"Security\.Cryptography\.SHA256.*\n(?:.*\n){0,3}.*-ne \$hash"),
     "no SHA-256 compared on the target"),
    (re.compile(r"Remove-Item -LiteralPath \$d -Recurse -Force"), "the folder not removed"),
]


def recipe_problems(block):
    if "-ToSession" not in block:
        return []
    found = [why for pattern, why in STAGING_PARTS if not pattern.search(block)]
    for line in block.splitlines():
        if "-ToSession" in line and "Copy-Item" in line and "-ErrorAction Stop" not in line:
            found.append("a copy without -ErrorAction Stop goes on after it fails")
    return found


def powershell_blocks(text):
    return re.findall(r"^[ \t]*```(?:powershell|ps1|pwsh)\n(.*?)^[ \t]*```", text, re.MULTILINE | re.DOTALL)

def units(lines, whole):
    """Each line with whether it runs as SYSTEM: a script whole; otherwise each code
    block (fenced) and each paragraph by what it names."""
    if whole:
        return [(line, True) for line in lines]
    result, group, fenced = [], [], False
    # A code block runs as SYSTEM also when the paragraph that leads to it says so.
    lead = [False]

    def flush():
        if not group:
            return
        code = group[0].lstrip().startswith("```") or group[0].startswith("    ")
        system = bool(AS_SYSTEM.search("\n".join(group))) or (code and lead[0])
        if not code:
            lead[0] = system
        result.extend((line, system) for line in group)
        del group[:]

    for line in lines:
        if line.lstrip().startswith("```"):
            if fenced:
                group.append(line)
                flush()
            else:
                flush()
                group.append(line)
            fenced = not fenced
        elif not fenced and not line.strip():
            flush()
            result.append((line, False))
        else:
            group.append(line)
    flush()
    return result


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
    ("    start /wait \"\" msiexec /x {PRODUCT-CODE} /qn /norestart /l*v \"%ProgramFiles%\\Norvaxis Check\\Logs\\nvxcheck-msi.log\"", True),
    ("    start \"\" /wait msiexec /x {PRODUCT-CODE} /qn /norestart /l*v \"%ProgramFiles%\\Norvaxis Check\\Logs\\nvxcheck-msi.log\"", True),
    ("    start \"\" msiexec /x {PRODUCT-CODE} /qn /norestart", False),
    ("$p = Start-Process msiexec.exe -ArgumentList \"/x $code /qn /norestart /l*v `\"$log`\"\" -Wait -PassThru", True),
    ("$p = Start-Process msiexec.exe -ArgumentList \"/x $code /qn /norestart\" -Wait", False),
    ("$p = Start-Process msiexec.exe -ArgumentList \"/x $code /qn /norestart\" -PassThru", False),
    ("Start-Process msiexec -ArgumentList \"/i x.msi /l*v %TEMP%\\a.log\" -Wait -PassThru", False),
    ("installation program `msiexec /i \"nvxcheck-2.5.100-x64.msi\" /qn /norestart /l*v \"C:\\Program Files\\Norvaxis Check\\Logs\\nvxcheck-install.log\"`", True),
    ("  command is `msiexec /i nvxcheck-2.5.100-x64.msi /qn /norestart`, which Intune waits for", False),
    ("  install command is `msiexec /i nvxcheck-2.5.100-x64.msi /qn /norestart /l*v \"C:\\Program Files\\Norvaxis Check\\Logs\\a.log\"`, which Intune waits for", True),
    ("  uninstall program `msiexec /x {PRODUCT-CODE} /qn /norestart /l*v \"C:\\Program Files\\Norvaxis Check\\Logs\\r.log\"`. For a new version", True),
    ("  Intune, uninstall command:          msiexec /x @X64_PRODUCT_CODE@ /qn /norestart /l*v \"C:\\Program Files\\Norvaxis Check\\Logs\\r.log\"", True),
    ("  installation program `start /wait msiexec /i nvxcheck-2.5.100-x64.msi /qn /norestart`", False),
    ("  Configuration Manager, installation program:  start \"\" /wait msiexec /i x.msi /qn /norestart", False),
    ("  the install command is start /wait msiexec /i x.msi /qn /norestart", False),
    ("  uninstall command `start` is refused there", False),
    ("    start /wait msiexec /i nvxcheck-2.5.100-x64.msi /qn /l*v \"%TEMP%\\nvxcheck-msi.log\"", False),
    ("  install command is `msiexec /i nvxcheck-2.5.100-x64.msi /quiet`, which Intune waits for", False),
    ("(Start-Process msiexec.exe -ArgumentList '/x {PRODUCT-CODE} /passive' -Wait -PassThru).ExitCode", False),
    ("    start /wait msiexec /fa nvxcheck-2.5.100-x64.msi", True),
    ("    start /wait msiexec /x {PRODUCT-CODE} /qn /NORESTART /L*V \"%ProgramFiles%\\Norvaxis Check\\Logs\\r.log\"", True),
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
    ("    start \"\" /wait msiexec /i x.msi /qn /norestart /log \"%ProgramFiles%\\Norvaxis Check\\Logs\\a.log\"", False),
    ("    start \"\" /wait msiexec /i x.msi /qn /norestart /l*v \"%ProgramFiles%\\Norvaxis Check\\Logs\\nvxcheck-msi.log\"", True),
    ("$run = Start-Process msiexec.exe -ArgumentList \"/i `\"$msi`\" /qn /norestart /l*v `\"$log`\"\" -Wait -PassThru", True),
    ("(Start-Process msiexec.exe -ArgumentList '/i C:\\x.msi /qn /norestart /l*v `\"$env:ProgramFiles\\Norvaxis Check\\Logs\\a.log`\"' -Wait -PassThru).ExitCode", True),
    ("$log = Join-Path $env:TEMP nvxcheck-msi.log", False),
    ("$log = Join-Path $env:ProgramFiles 'Norvaxis Check\\Logs\\nvxcheck-msi.log'", True),
    # Windows' own Logs folder is not the one the guides name, in any form.
    ("$log = Join-Path $env:SystemRoot 'Logs\\nvxcheck-msi.log'", False),
    ("    start \"\" /wait msiexec /i x.msi /qn /norestart /l*v \"%SystemRoot%\\Logs\\nvxcheck-msi.log\"", False),
    ("  install command is `msiexec /i x.msi /qn /norestart /l*v C:\\Windows\\Logs\\a.log`, which Intune waits for", False),
    ("(Start-Process msiexec.exe -ArgumentList '/x {0} /qn /norestart /l*v $env:SystemRoot\\Logs\\a.log' -Wait -PassThru)", False),
    # A path with spaces is read to its closing quote; unquoted, only its first word.
    ("    start \"\" /wait msiexec /i x.msi /qn /norestart /l*v %ProgramFiles%\\Norvaxis Check\\Logs\\a.log", False),
    ("  install command: cmd.exe /c mkdir \"C:\\Program Files\\Norvaxis Check\\Logs\" 2>nul & start \"\" /wait msiexec /i x.msi /qn /norestart /l*v \"C:\\Program Files\\Norvaxis Check\\Logs\\a.log\"", True),
    ("Copy-Item C:\\Windows\\Temp\\x.msi -Destination C:\\Windows\\Logs\\a.log", False),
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
    ('if not defined log set "log=%SystemRoot%\\Logs\\nvxcheck-move-msi.log"', False),
    ('if not defined log set "log=%logs%\\move-msi.log"', True),
    ("$Logs = Join-Path $env:SystemRoot 'Logs'", False),
    ("$Logs = Join-Path $env:ProgramFiles 'Norvaxis Check\\Logs'", True),
    ("# quietly and without a restart (/qn /norestart).", True),
]

# (line, runs as SYSTEM, must it pass)
STAGING_CASES = [
    ("Copy-Item -Path .\\x.msi -Destination 'C:\\Windows\\Temp\\nvxcheck-2.5.100-x64.msi' -ToSession $s", False, False),
    ("'/i C:\\Windows\\Temp\\x.msi /qn /norestart /l*v C:\\Windows\\Temp\\nvxcheck-msi.log'", False, False),
    ("  $here = 'C:\\Windows\\Temp\\nvxcheck-move'", False, False),
    ("set \"log=%SystemRoot%\\Temp\\nvxcheck.log\"", True, False),
    ("$log = Join-Path $env:ProgramData nvxcheck.log", False, False),
    ("start \"\" /wait msiexec /i x.msi /qn /norestart /l*v \"%ProgramData%\\nvxcheck\\msi.log\"", False, False),
    ("copy x.msi C:\\Users\\Public\\x.msi", False, False),
    ("move-to-package.cmd \"C:\\Logs\\nvxcheck-move.log\"", False, False),
    ("mkdir C:\\nvxcheck", False, False),
    ("set \"output=%TEMP%\\nvxcheck-install.txt\"", True, False),
    ("set \"log=%TEMP%\\nvxcheck-move-msi.log\"", True, False),
    ("$log = Join-Path $env:TEMP nvxcheck-msi.log", True, False),
    ("$log = Join-Path $env:TEMP nvxcheck-msi.log", False, True),
    ("    start \"\" /wait msiexec /i x.msi /qn /norestart /l*v \"%TEMP%\\nvxcheck-msi.log\"", False, True),
    ("$dir = Join-Path $env:SystemRoot ('Temp\\nvxcheck-' + [guid]::NewGuid().ToString('N'))", True, True),
    ("$file = \"$env:SystemRoot\\Temp\\$name\"", True, True),
    ("check it with `icacls C:\\Windows\\Temp` on a target", True, True),
    ("C:\\Program Files\\Norvaxis Check\\nvxcheck.exe", True, True),
    ("C:\\Program Files (x86)\\Norvaxis Check\\Logs\\move-msi.log", True, True),
    ("%SystemRoot%\\System32\\find.exe and C:\\Windows\\System32", True, True),
    ("    cd /d \"C:\\Old Folder\"", False, True),
    ("C:\\Users\\admin\\AppData\\Local\\Temp", True, True),
    ("set \"logs=%own_folder%\\Logs\"", True, True),
    ("rem Nothing under %TEMP%, which is C:\\Windows\\Temp for SYSTEM", True, True),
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
    ("package/move-to-package.cmd", 'set "logs=%own_folder%\\Logs"',
     ["docs/deploying.md"], "`Logs` in the package's folder under Program Files"),
    ("package/move-to-package.cmd", 'set "log=%logs%\\move-msi.log"',
     ["package/README.txt", "docs/moving-from-install.md", "docs/deploying.md"], "move-msi.log"),
    ("package/remove-nvxcheck.ps1", "$Logs = Join-Path $env:ProgramFiles 'Norvaxis Check\\Logs'",
     ["docs/deploying.md"], "`C:\\Program Files\\Norvaxis Check\\Logs`"),
    ("package/repair-nvxcheck.ps1", "$Logs = Join-Path $env:ProgramFiles 'Norvaxis Check\\Logs'",
     ["docs/deploying.md"], "`C:\\Program Files\\Norvaxis Check\\Logs`"),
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
    for line, system, passes in STAGING_CASES:
        if (not staging_problems(line, system)) != passes:
            print("rule case: %r%s should %s" % (line, " (as SYSTEM)" if system else "",
                                                 "pass" if passes else "fail"))
            failed += 1
    context = [["x.msi", "", "Intune's install command runs as SYSTEM:", "```bat",
                "set \"log=%TEMP%\\a.log\"", "```"],
               ["As Administrator, in a command prompt:", "",
                "    start \"\" /wait msiexec /i x.msi /qn /norestart /l*v \"%TEMP%\\a.log\""]]
    if [system for _, system in units(context[0], False)] != [False, False, True, True, True, True] or \
            any(system for _, system in units(context[1], False)):
        print("rule case: a paragraph's or code block's context is not told")
        failed += 1
    scripts = [os.path.join(folder, name) for folder in SCRIPT_FOLDERS
               for name in sorted(os.listdir(os.path.join(root, folder)))
               if name.endswith((".ps1", ".cmd"))]
    guides = [os.path.relpath(os.path.join(directory, name), root)
              for folder in GUIDE_FOLDERS for directory, _, names in os.walk(os.path.join(root, folder))
              for name in sorted(names) if name.endswith(".md")]
    for path in TEXTS + scripts + guides + list(sources(root)):
        with open(os.path.join(root, path), encoding="utf-8") as text:
            lines = text.read().splitlines()
        checked = units(lines, path in scripts) if path not in list(sources(root)) else \
            [(line, False) for line in lines]
        for number, (line, system) in enumerate(checked, 1):
            reasons = problems(line, path in scripts)
            if path not in list(sources(root)):
                reasons += staging_problems(line, system)
            for reason in reasons:
                print("%s:%d: %s\n    %s" % (path, number, reason, line.rstrip()))
                failed += 1
    sys.path.insert(0, os.path.join(root, "tools"))
    import release_scripts
    figures = release_scripts.FIGURES
    for text, passes in [("waits (%s seconds at most) until the entry is gone; %s: left unwatched"
                          % (figures["MOVE_WAIT_SECONDS"], figures["MOVE_UNWATCHED"]), True),
                         ("waits (7 seconds at most) until; %s: left unwatched" % figures["MOVE_UNWATCHED"], False),
                         ("waits (%s seconds at most) until" % figures["MOVE_WAIT_SECONDS"], False)]:
        if (not figure_problems(text, figures)) != passes:
            print("rule case: %r should %s" % (text, "pass" if passes else "fail"))
            failed += 1
    with open(os.path.join(root, "docs", "deploying.md"), encoding="utf-8") as text:
        good = [b for b in powershell_blocks(text.read()) if "-ToSession" in b]
    old = ("foreach ($session in $sessions) { Copy-Item -Path .\\x.msi -Destination 'C:\\Windows\\Temp\\x.msi' "
           "-ToSession $session }\n")
    if not good or recipe_problems(good[0]) or len(recipe_problems(old)) != len(STAGING_PARTS) + 1 or \
            not recipe_problems(good[0].replace("-ToSession $session -ErrorAction Stop", "-ToSession $session")):
        print("rule case: the remoting recipe's staging is not told (deploying.md's must pass, "
              "the old form fail)")
        failed += 1
    for path in guides:
        with open(os.path.join(root, path), encoding="utf-8") as text:
            for block in powershell_blocks(text.read()):
                for reason in recipe_problems(block):
                    print("%s: a remoting recipe: %s\n    %s" % (path, reason, block.splitlines()[0]))
                    failed += 1
    for path in FIGURE_TEXTS:
        with open(os.path.join(root, path), encoding="utf-8") as text:
            for reason in figure_problems(text.read(), figures):
                print("%s: %s" % (path, reason))
                failed += 1
    if failed:
        print("%d problem%s" % (failed, "" if failed == 1 else "s"))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
