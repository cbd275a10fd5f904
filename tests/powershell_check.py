#!/usr/bin/env python3
"""Every PowerShell text the guides give, and every shipped script, parses.

A quoting slip (a quote or a brace left open, a backtick that escapes the wrong
character) makes PowerShell refuse the whole line before it runs anything. No
PowerShell runs here, but its grammar does: tree-sitter's grammar of PowerShell,
installed by tools/setup into tests/powershell/node_modules, parses each text
(tests/powershell/parse.js), and any ERROR or MISSING node fails this check with the
file and line.

Which text counts as PowerShell (dev/powershell.md):
- every .ps1 under package/, whole;
- in Markdown (README.md, HACKING.md, dev/*.md, docs/*.md): a fenced block tagged powershell
  (or ps1, pwsh), whole; an indented code block's lines that begin like PowerShell;
  a code span that begins like PowerShell;
- in the plain texts (package/README.txt, package/CODES.txt), lines indented by two
  spaces or more: a line that begins like PowerShell after a blank line or under a
  line that is a label alone ("PowerShell:", "In PowerShell, ...:"); and the rest of
  a line from "PowerShell:", or from a part after a gap of two spaces or more that
  begins like PowerShell.
"Begins like PowerShell": a cmdlet's Verb-Noun name (Get-Service), a variable ($),
a script in the current folder (.\\), the call operator (& and a space), or a
parenthesis around one of those. A text that goes on over the next lines (an
indented block, lines indented deeper than its first, or a closing brace) is
parsed as one. Placeholders (@VERSION@ and the like) are replaced by values of
their shape first, and the bare words of a comma-separated argument list put in
quotes, a form the grammar lacks (bare_lists_quoted).

Before the texts, the rule and the parser are held to a table of texts that must
parse, must fail and are no PowerShell at all.

    tests/powershell_check.py SOURCE_ROOT

Where the grammar is in neither the checkout nor the copy tools/setup keeps for the
machine's other checkouts, it says why and ends with status 77, which CTest reports
as skipped; tools/test fails a run with any skipped test.
"""
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

STARTS = re.compile(r"(?:[A-Z][a-z]+-[A-Z][A-Za-z]*\b|\$|\.\\|&\s|\((?:[A-Z][a-z]+-[A-Z]|\$))")
FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})\s*([\w+-]*)")
POWERSHELL_TAGS = {"powershell", "ps1", "pwsh"}
LABEL = re.compile(r"^PowerShell:\s+(?=\S)")
# A line that is a label alone ("PowerShell:", "In PowerShell, from a share:"): the
# line below it is PowerShell.
WHOLE_LABEL = re.compile(r"^(?:In )?PowerShell\b[^:]*:$")
GAP = re.compile(r" {2,}")
PLACEHOLDERS = {
    "@VERSION@": "2.5.100",
    "@X64_PRODUCT_CODE@": "{0B1C2D3E-4F50-5617-8293-A4B5C6D7E8F9}",
    "@X86_PRODUCT_CODE@": "{1A2B3C4D-5E6F-4071-8293-A4B5C6D7E8F9}",
    "@UPGRADE_CODE@": "{6F3A52C1-0D4E-4B8A-9C27-5E1B7D90A4F3}",
    "@X64_FILE_VERSION@": "2.5.100.0",
    "@X86_FILE_VERSION@": "2.5.100.0",
    "@SERVICE_NAME@": "Norvaxis Check",
    "@COMPONENT_CODES@": "'{3D1F6B2E-8A47-4C55-B0E9-27C4A6F1D8B3}', '{8C5E2D71-4B3A-4F96-A1D0-6E7B92C4F358}'",
    "@RESTART_DELAY_MS@": "60000",
    "@FAILURE_RESET_SECONDS@": "86400",
    "@REQUIRED_PRIVILEGES@": "'SeChangeNotifyPrivilege'",
}


def indent(line):
    return len(line) - len(line.lstrip(" "))


def blocks(lines, first, begins):
    """Texts made of lines[first:]: each starts at a line where begins(line) gives
    the column PowerShell begins at (None: not there), and takes the lines after it
    that are indented deeper than that column, or start there with PowerShell or a
    closing brace or parenthesis. Yields (index of its first line, text)."""
    index = first
    while index < len(lines):
        column = begins(lines[index])
        if column is None:
            index += 1
            continue
        text = [lines[index][column:]]
        start = index
        index += 1
        while index < len(lines) and lines[index].strip():
            line = lines[index]
            if indent(line) > column:
                text.append(line[column:])
            elif indent(line) == column and (STARTS.match(line[column:]) or
                                             line[column:].startswith(("}", ")"))):
                text.append(line[column:])
            else:
                break
            index += 1
        yield start, "\n".join(text)


def markdown_texts(text):
    """(line number, PowerShell text) in a Markdown file."""
    lines = text.split("\n")
    found = []
    prose = list(lines)
    index = 0
    while index < len(lines):
        fence = FENCE.match(lines[index])
        if not fence:
            index += 1
            continue
        marker, tag = fence.group(2), fence.group(3).lower()
        end = index + 1
        while end < len(lines) and not lines[end].strip().startswith(marker):
            end += 1
        if tag in POWERSHELL_TAGS:
            found.append((index + 2, "\n".join(lines[index + 1:end])))
        for blank in range(index, min(end + 1, len(lines))):
            prose[blank] = ""
        index = end + 1
    # Indented code blocks: four spaces or more, after a blank line.
    index = 0
    while index < len(prose):
        if (prose[index].strip() and indent(prose[index]) >= 4 and
                (index == 0 or not prose[index - 1].strip())):
            end = index
            while end < len(prose) and prose[end].strip() and indent(prose[end]) >= 4:
                end += 1
            code = prose[index:end]
            for start, block in blocks(code, 0, lambda line: (
                    indent(line) if STARTS.match(line.lstrip(" ")) else None)):
                found.append((index + start + 1, block))
            for blank in range(index, end):
                prose[blank] = ""
            index = end
        else:
            index += 1
    # Code spans, which may run over a line break but not over a blank line.
    joined = "\n".join(prose)
    for span in re.finditer(r"(?<!`)(`+)(?!`)(.+?)(?<!`)\1(?!`)", joined, re.DOTALL):
        content = span.group(2)
        if "\n\n" in content:
            continue
        content = re.sub(r"\n[ \t]*", " ", content)
        if content.startswith(" ") and content.endswith(" ") and content.strip():
            content = content[1:-1]
        if STARTS.match(content):
            found.append((joined.count("\n", 0, span.start()) + 1, content))
    return found


def plain_begins(line):
    """The column PowerShell begins at in a line of a plain text, or None."""
    if indent(line) < 2:
        return None
    at = indent(line)
    parts = [at] + [gap.end() for gap in GAP.finditer(line, at)]
    for column in parts:
        rest = line[column:]
        label = LABEL.match(rest)
        if label:
            return column + label.end()
        if STARTS.match(rest):
            return column
    return None


def plain_texts(text):
    """(line number, PowerShell text) in a plain text (README.txt, CODES.txt)."""
    lines = text.split("\n")
    found = []
    for number, line in enumerate(lines):
        column = plain_begins(line)
        # A line that begins with PowerShell opens a paragraph of commands: after a
        # blank line. One that follows text is prose that wraps onto a cmdlet's name.
        if (column == indent(line) and number > 0 and lines[number - 1].strip() and
                not WHOLE_LABEL.match(lines[number - 1].strip())):
            column = None
        lines_at = lines[number:]
        if column is not None:
            found += [(number + start + 1, block) for start, block in
                      blocks(lines_at, 0, lambda text, first=lines_at[0]:
                             column if text is first else None)][:1]
    return found


def script_texts(text):
    return [(1, text)]


# Characters that end a bare word of a command's argument.
WORD_END = set(" \t\n,;|(){}[]'\"`$@#")


def bare_lists_quoted(text):
    """The text with each bare word of a comma-separated list (Format-List Path,
    Status; Get-FileHash a.exe, b.exe) in single quotes. PowerShell takes such a
    list as an array argument; the grammar (tree-sitter-powershell 0.26) has no
    rule for it and reports an ERROR. Only text outside strings, comments and
    variables is touched, and the quotes are balanced, so a slip elsewhere stays a
    slip."""
    out = []
    words = []  # (start in out, end in out) of bare words since the last separator
    index = 0

    def word_at(at):
        end = at
        while end < len(text) and text[end] not in WORD_END:
            end += 1
        return end

    while index < len(text):
        char = text[index]
        if char == "'":
            end = index + 1
            while end < len(text):
                if text[end] == "'" and text.startswith("''", end):
                    end += 2
                    continue
                if text[end] == "'":
                    break
                end += 1
            out.append(text[index:end + 1])
            index = end + 1
            continue
        if char == '"':
            end = index + 1
            while end < len(text) and text[end] != '"':
                end += 2 if text[end] == "`" else 1
            out.append(text[index:end + 1])
            index = end + 1
            continue
        if char == "#" and (index == 0 or text[index - 1] in " \t\n;"):
            end = text.find("\n", index)
            end = len(text) if end < 0 else end
            out.append(text[index:end])
            index = end
            continue
        if char in "$@`":
            end = word_at(index + 1) if char != "`" else index + 2
            out.append(text[index:end])
            index = end
            continue
        if char not in WORD_END and not (char == "-" and (index == 0 or text[index - 1] in " \t")):
            end = word_at(index)
            word = text[index:end]
            before = text[:index].rstrip(" \t")
            after = text[end:].lstrip(" \t")
            in_list = (before.endswith(",") and index > 0 and text[index - 1] in " \t,") or (
                after.startswith(",") and index > 0 and text[index - 1] in " \t")
            out.append("'%s'" % word if in_list else word)
            index = end
            continue
        out.append(char)
        index += 1
    return "".join(out)


def placeholders_replaced(text):
    for name, value in PLACEHOLDERS.items():
        text = text.replace(name, value)
    return text


# (how the text is read, the text, what must come of it: "parses", "fails" or "none",
# no PowerShell in it)
CASES = [
    ("md", "```powershell\n$run = Start-Process msiexec.exe -ArgumentList \"/i `\"$msi`\" /qn\" -Wait -PassThru\n$run.ExitCode\n```", "parses"),
    ("md", "```powershell\n$run = Start-Process msiexec.exe -ArgumentList \"/i `\"$msi`\" /qn -Wait -PassThru\n```", "fails"),
    ("md", "```powershell\nGet-WinEvent -MaxEvents 20 |\n  Format-List TimeCreated, Id, Message\n```", "parses"),
    ("md", "```powershell\nGet-WinEvent -MaxEvents 20 |\n  Format-List TimeCreated, 'Id, Message\n```", "fails"),
    ("md", "```powershell\nWrite-Output 'Removed: a, b'\n```", "parses"),
    ("md", "```powershell\nGet-Content SHA256SUMS | ForEach-Object {\n  $hash, $file = $_ -split '\\s+', 2\n```", "fails"),
    ("md", "```bat\nstart \"\" /wait msiexec /i \"x.msi /qn\n```", "none"),
    ("md", "in PowerShell `Suspend-Service \"Norvaxis Check\"` and", "parses"),
    ("md", "in PowerShell `Start-Service \"Norvaxis\n  Check\"`) or", "parses"),
    ("md", "in PowerShell `Stop-Service \"Norvaxis Check` and", "fails"),
    ("md", "`(Start-Process msiexec.exe -ArgumentList '/x {PRODUCT-CODE} /qn /norestart' -Wait -PassThru).ExitCode`", "parses"),
    ("md", "`(Start-Process msiexec.exe -ArgumentList '/x {PRODUCT-CODE} /qn /norestart -Wait -PassThru).ExitCode`", "fails"),
    ("md", "`$env:TEMP`, `.\\nvxcheck -install`", "parses"),
    ("md", "`& \"$PSHOME\\powershell.exe\" -File .\\x.ps1`", "parses"),
    ("md", "`Get-WinEvent -FilterHashtable @{ LogName = 'Application' -MaxEvents 20`", "fails"),
    ("md", "``$msi = \"`\"$path`\"\"``", "parses"),
    ("md", "`sc.exe qc \"Norvaxis Check` and `%TEMP%` and `(0x10)` and `-MaxEvents`", "none"),
    ("md", "text\n\n    Get-AuthenticodeSignature .\\x.msi, .\\x64\\nvxcheck.exe | Format-List Path, Status\n", "parses"),
    ("md", "text\n\n    Get-AuthenticodeSignature .\\x.msi | Format-List Path, 'Status\n", "fails"),
    ("md", "text\n\n    $p = Get-Item x {\n      $x\n    }\n", "parses"),
    ("md", "text\n\n    start /wait msiexec /x {PRODUCT-CODE} /qn /norestart\n    echo %ERRORLEVEL%\n", "none"),
    ("md", "a line\n    $not = 'a code block, but prose' (", "none"),
    ("txt", "  PowerShell:      Get-FileHash nvxcheck.exe, *.msi -Algorithm SHA256", "parses"),
    ("txt", "  net stop \"Norvaxis Check\"          PowerShell: Stop-Service \"Norvaxis Check\"", "parses"),
    ("txt", "  net stop \"Norvaxis Check\"          PowerShell: Stop-Service \"Norvaxis Check", "fails"),
    ("txt", "   In PowerShell, in that folder:  .\\nvxcheck -install", "parses"),
    ("txt", "  $msi = (Resolve-Path .\\nvxcheck-@VERSION@-x64.msi).ProviderPath\n  $run = Start-Process msiexec.exe -ArgumentList \"/i `\"$msi`\" /qn /norestart\" -Wait -PassThru\n  $run.ExitCode", "parses"),
    ("txt", "  $msi = (Resolve-Path .\\nvxcheck-@VERSION@-x64.msi.ProviderPath", "fails"),
    ("txt", "  (Start-Process msiexec.exe -ArgumentList '/x @X64_PRODUCT_CODE@ /qn /norestart' -Wait -PassThru).ExitCode", "parses"),
    ("txt", "  Get-Service 'Norvaxis Check' | ForEach-Object {\n      $_.Status\n  }", "parses"),
    ("txt", "  Get-Service 'Norvaxis Check' | ForEach-Object {\n      $_.Status\n  Get-Date", "fails"),
    ("txt", "PowerShell: Resume-Service Norvaxis), which nvxcheck never sends.", "none"),
    ("txt", "  ID 9  Information  it is started (PowerShell:\n                     Start-Service Norvaxis) meanwhile", "none"),
    ("txt", "  start \"\" /wait msiexec /x @X64_PRODUCT_CODE@ /qn /norestart\n  (Start-Process msiexec.exe -ArgumentList '/x' -Wait -PassThru).ExitCode", "none"),
    ("txt", "  start \"\" /wait msiexec /i nvxcheck-@VERSION@-x64.msi /qn /norestart\n  echo %ERRORLEVEL%", "none"),
    ("txt", "        (a file was in use) and $5 of it", "none"),
    ("txt", "  PowerShell:\n  (Start-Process msiexec.exe -ArgumentList '/x @X64_PRODUCT_CODE@ /qn /norestart' -Wait -PassThru).ExitCode", "parses"),
    ("txt", "  PowerShell, from a share:\n  (Start-Process msiexec.exe -ArgumentList '/x /qn /norestart -Wait -PassThru).ExitCode", "fails"),
    ("ps1", "param([string] $Code)\nif (-not $Code) { exit 1 }\n", "parses"),
    ("ps1", "param([string] $Code)\nif (-not $Code) { exit 1 \n", "fails"),
]
READERS = {"md": markdown_texts, "txt": plain_texts, "ps1": script_texts}
# The guides beside HACKING.md: the developers' references and the administrators'.
GUIDE_FOLDERS = ["dev", "docs"]


def files(root):
    """(path relative to root, how it is read)"""
    markdown = ["README.md", "HACKING.md"] + sorted(
        os.path.relpath(path, root) for folder in GUIDE_FOLDERS
        for path in glob.glob(os.path.join(root, folder, "**", "*.md"), recursive=True))
    for path in markdown:
        if os.path.exists(os.path.join(root, path)):
            yield path, "md"
    for path in ["package/README.txt", "package/CODES.txt"]:
        yield path, "txt"
    for path in sorted(glob.glob(os.path.join(root, "package", "**", "*.ps1"), recursive=True)):
        yield os.path.relpath(path, root), "ps1"


# The status that tells CTest the check was skipped (SKIP_RETURN_CODE in
# CMakeLists.txt): the grammar is nowhere on this machine.
SKIPPED = 77


def grammar_modules(root):
    """The node_modules folder that holds the grammar the lock file pins: the
    checkout's own (tests/powershell/node_modules), or the copy tools/setup keeps for
    every checkout of the machine, under the lock file's hash; None when neither is
    there."""
    helper = os.path.join(root, "tests", "powershell")
    own = os.path.join(helper, "node_modules")
    if os.path.isdir(os.path.join(own, "web-tree-sitter")):
        return own
    with open(os.path.join(helper, "package-lock.json"), "rb") as lock:
        digest = hashlib.sha256(lock.read()).hexdigest()[:16]
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    shared = os.path.join(cache, "nvxcheck", "powershell-grammar", digest, "node_modules")
    if os.path.isdir(os.path.join(shared, "web-tree-sitter")):
        return shared
    return None


def parse(root, texts):
    """Runs the parser over [{"path", "line", "text"}]; its faults, or SKIPPED when the
    grammar is not installed, or None when the parser fails."""
    node = shutil.which("node") or shutil.which("nodejs")
    modules = grammar_modules(root)
    if not node or not modules:
        print("SKIPPED: the PowerShell grammar is not installed (%s): run tools/setup once on "
              "this machine." % ("no Node.js" if not node else
                                 "neither tests/powershell/node_modules nor the machine's copy"))
        return SKIPPED
    environment = dict(os.environ, NODE_PATH=modules)
    result = subprocess.run([node, os.path.join(root, "tests", "powershell", "parse.js")],
                            input=json.dumps(texts), capture_output=True, text=True,
                            env=environment)
    if result.returncode != 0:
        print("tests/powershell/parse.js failed:\n" + result.stderr)
        return None
    return json.loads(result.stdout)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    texts = []
    expected = {}
    for number, (kind, text, outcome) in enumerate(CASES):
        path = "case %d" % number
        found = READERS[kind](placeholders_replaced(text))
        expected[path] = (outcome, bool(found), text)
        texts += [{"path": path, "line": line, "text": bare_lists_quoted(body)}
                  for line, body in found]
    checked = 0
    for path, kind in files(root):
        with open(os.path.join(root, path), encoding="utf-8") as source:
            content = placeholders_replaced(source.read().replace("\r\n", "\n"))
        for line, body in READERS[kind](content):
            texts.append({"path": path, "line": line, "text": bare_lists_quoted(body)})
            checked += 1
    faults = parse(root, texts)
    if faults is SKIPPED:
        return SKIPPED
    if faults is None:
        return 1
    failed = 0
    faulty = {fault["path"] for fault in faults}
    for path, (outcome, found, text) in expected.items():
        seen = "none" if not found else "fails" if path in faulty else "parses"
        if seen != outcome:
            print("rule case %s: %r should %s, but %s" % (
                path[5:], text, {"none": "hold no PowerShell", "fails": "fail",
                                 "parses": "parse"}[outcome],
                {"none": "holds no PowerShell", "fails": "fails",
                 "parses": "parses"}[seen]))
            failed += 1
    for fault in faults:
        if fault["path"] in expected:
            continue
        print("%s:%d: PowerShell does not parse (%s), near: %s" % (
            fault["path"], fault["line"], fault["kind"], fault["near"].strip()))
        failed += 1
    if failed:
        print("%d problem%s" % (failed, "" if failed == 1 else "s"))
        return 1
    print("%d PowerShell texts parse" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
