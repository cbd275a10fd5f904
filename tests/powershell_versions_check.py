#!/usr/bin/env python3
"""Every PowerShell snippet of the guides says which PowerShell it needs, and uses
nothing of a later one.

An administrator with Windows PowerShell 2.0 on a server (Windows Server 2008 R2 as
it ships) that runs a snippet using Get-CimInstance (3.0) meets "not recognized"
halfway through a change. So:
- every fenced PowerShell block of README.md and docs/*.md has "PowerShell N.N" in
  the paragraph that leads into it (the lines above it, up to a blank line);
- every .ps1 under package/ says "PowerShell N.N" in its comments;
- nothing in a snippet or script needs a later PowerShell than the highest version
  its statement names, by the table FEATURES below (each from the version's own
  documentation of the cmdlet, parameter or syntax).
Before the texts, the rules are held to a table of cases that must pass and fail.

    tests/powershell_versions_check.py SOURCE_ROOT
"""
import glob
import os
import re
import sys

# (what, the PowerShell that brought it, a pattern that finds it)
FEATURES = [
    ("Get-CimInstance", (3, 0), re.compile(r"\bGet-CimInstance\b", re.I)),
    ("[ordered]", (3, 0), re.compile(r"\[ordered\]", re.I)),
    ("[pscustomobject]", (3, 0), re.compile(r"\[pscustomobject\]", re.I)),
    ("$PSItem", (3, 0), re.compile(r"\$PSItem\b", re.I)),
    ("Where-Object with a property name", (3, 0),
     re.compile(r"(?:\bWhere-Object|(?<![\w-])\?)\s+(?!\{)[A-Za-z_]\w*\s+-\w+", re.I)),
    ("ForEach-Object with a member name", (3, 0),
     re.compile(r"(?:\bForEach-Object|(?<![\w-])%)\s+(?![{-])[A-Za-z_]\w*\s*(?:$|[|;)])", re.I | re.M)),
    ("Get-FileHash", (4, 0), re.compile(r"\bGet-FileHash\b", re.I)),
    (".ForEach() and .Where()", (4, 0), re.compile(r"\.(?:ForEach|Where)\(", re.I)),
    ("Copy-Item -ToSession or -FromSession", (5, 0), re.compile(r"-(?:To|From)Session\b", re.I)),
    ("Get-Service's StartType", (5, 0), re.compile(r"\bStartType\b")),
    ("Get-ItemPropertyValue", (5, 0), re.compile(r"\bGet-ItemPropertyValue\b", re.I)),
    ("-NoNewline", (5, 0), re.compile(r"-NoNewline\b", re.I)),
]
STATED = re.compile(r"PowerShell\s+(\d)\.(\d)")
FENCE = re.compile(r"^\s*(`{3,}|~{3,})\s*([\w+-]*)")
TAGS = {"powershell", "ps1", "pwsh"}


def needs(code):
    """(version, what) of each feature the code uses."""
    return [(version, what) for what, version, pattern in FEATURES if pattern.search(code)]


def judge(where, statement, code):
    """The faults of one snippet: its statement (the text that says which PowerShell
    it needs) and its code."""
    stated = [(int(a), int(b)) for a, b in STATED.findall(statement)]
    if not stated:
        return ["%s: says no PowerShell version (\"PowerShell N.N\")" % where]
    claimed = max(stated)
    return ["%s: says PowerShell %d.%d, but %s needs %d.%d" % (where, claimed[0], claimed[1],
                                                               what, version[0], version[1])
            for version, what in needs(code) if version > claimed]


def markdown_snippets(path, text):
    """(where, the paragraph that leads into it, code) of each fenced PowerShell block."""
    lines = text.split("\n")
    index = 0
    while index < len(lines):
        fence = FENCE.match(lines[index])
        if not fence:
            index += 1
            continue
        end = index + 1
        while end < len(lines) and not lines[end].strip().startswith(fence.group(1)):
            end += 1
        if fence.group(2).lower() in TAGS:
            above = index
            while above > 0 and not lines[above - 1].strip():
                above -= 1
            start = above
            while start > 0 and lines[start - 1].strip():
                start -= 1
            yield ("%s:%d" % (path, index + 1), "\n".join(lines[start:above]),
                   "\n".join(lines[index + 1:end]))
        index = end + 1


def script_snippet(path, text):
    comments = "\n".join(line for line in text.split("\n") if line.lstrip().startswith("#"))
    code = "\n".join(line for line in text.split("\n") if not line.lstrip().startswith("#"))
    return path, comments, code


# (statement, code, must it pass)
CASES = [
    ("In PowerShell 3.0 and later:", "Get-CimInstance -ClassName Win32_Service", True),
    ("In PowerShell 2.0 and later:", "Get-CimInstance -ClassName Win32_Service", False),
    ("In PowerShell:", "Get-Service Norvaxis", False),
    ("PowerShell 5.0 on the administrator's machine, 2.0 on each",
     "Copy-Item -Path a -Destination b -ToSession $s", True),
    ("PowerShell 4.0 and later", "Copy-Item -Path a -Destination b -ToSession $s", False),
    ("PowerShell 2.0", "Get-ItemProperty $keys | Where-Object DisplayName -eq 'Norvaxis Check'", False),
    ("PowerShell 2.0", "Get-ItemProperty $keys | Where-Object { $_.DisplayName -eq 'x' }", True),
    ("PowerShell 2.0", "Get-Service | ForEach-Object Name", False),
    ("PowerShell 2.0", "Get-Service | ForEach-Object { $_.Name }", True),
    ("PowerShell 2.0", "$o = [pscustomobject]@{ A = 1 }", False),
    ("PowerShell 2.0", "New-Object PSObject -Property @{ A = 1 }", True),
    ("PowerShell 2.0", "Get-FileHash x -Algorithm SHA256", False),
    ("PowerShell 2.0", "$s | Format-Table Name, Status, StartType", False),
    ("PowerShell 5.0 and later", "$s | Format-Table Name, Status, StartType", True),
    ("PowerShell 2.0", "Invoke-Command -ComputerName $c -ThrottleLimit 64 -ScriptBlock { & cmd.exe /c x; $LASTEXITCODE }", True),
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    failed = 0
    for statement, code, passes in CASES:
        if (not judge("case", statement, code)) != passes:
            print("rule case: %r under %r should %s" % (code, statement, "pass" if passes else "fail"))
            failed += 1
    snippets = []
    for path in ["README.md"] + sorted(os.path.relpath(p, root) for p in
                                       glob.glob(os.path.join(root, "docs", "*.md"))):
        with open(os.path.join(root, path), encoding="utf-8") as f:
            snippets += markdown_snippets(path, f.read())
    for path in sorted(glob.glob(os.path.join(root, "package", "*.ps1"))):
        with open(path, encoding="utf-8") as f:
            snippets.append(script_snippet(os.path.relpath(path, root), f.read()))
    for where, statement, code in snippets:
        for fault in judge(where, statement, code):
            print(fault)
            failed += 1
    if failed:
        print("%d problem%s" % (failed, "" if failed == 1 else "s"))
        return 1
    print("%d PowerShell snippets say the version they need" % len(snippets))
    return 0


if __name__ == "__main__":
    sys.exit(main())
