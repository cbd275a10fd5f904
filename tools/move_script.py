#!/usr/bin/env python3
"""Writes the release's move-to-package.cmd from its template, with the version and the
upgrade code read from the built packages, so that the script names the family the
packages install and no second copy of the code is kept by hand:

    tools/move_script.py TEMPLATE OUT PACKAGE.msi...

Every package must carry the same UpgradeCode and ProductVersion. The output has CRLF
line ends, as cmd and Notepad of older Windows expect.
"""
import re
import subprocess
import sys


def properties(package):
    table = subprocess.run(["msiinfo", "export", package, "Property"], capture_output=True,
                           text=True, check=True).stdout
    rows = (line.rstrip("\r").split("\t") for line in table.splitlines())
    return {row[0]: row[1] for row in rows if len(row) == 2}


def packed(code):
    """The form in which Windows Installer names a GUID's registry key: the first three
    groups reversed digit by digit, each byte of the last two with its digits swapped."""
    match = re.fullmatch(r"\{([0-9A-F]{8})-([0-9A-F]{4})-([0-9A-F]{4})-([0-9A-F]{4})-([0-9A-F]{12})\}",
                         code.upper())
    if not match:
        sys.exit("tools/move_script.py: %r is not a GUID in braces" % code)
    groups = match.groups()
    tail = groups[3] + groups[4]
    return "".join(g[::-1] for g in groups[:3]) + "".join(
        tail[i + 1] + tail[i] for i in range(0, len(tail), 2))


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    template, out, packages = argv[1], argv[2], argv[3:]
    found = {(p["UpgradeCode"], p["ProductVersion"]) for p in map(properties, packages)}
    if len(found) != 1:
        sys.exit("tools/move_script.py: the packages disagree: %r" % sorted(found))
    upgrade_code, version = found.pop()
    text = open(template, encoding="ascii").read()
    for name, value in (("VERSION", version), ("UPGRADE_CODE", upgrade_code),
                        ("PACKED_UPGRADE_CODE", packed(upgrade_code))):
        text = text.replace("@%s@" % name, value)
    left = re.findall(r"@[A-Z0-9_]+@", text)
    if left:
        sys.exit("tools/move_script.py: nothing to write for %s" % ", ".join(left))
    with open(out, "w", encoding="ascii", newline="\r\n") as script:
        script.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
