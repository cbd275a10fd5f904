#!/usr/bin/env python3
"""Writes every script of the release, package/*.ps1 and package/*.cmd, with the codes
of the built packages written in, so that a script cannot name another product or
version than the packages it ships with and no second copy of a code is kept by hand:

    tools/release_scripts.py PACKAGE.msi... OUT_DIR

@UPGRADE_CODE@ becomes the packages' UpgradeCode, @PACKED_UPGRADE_CODE@ the same in
the packed form of Windows Installer's registry keys, and @VERSION@ their
ProductVersion, all read from the Property tables (with msiinfo); @COMPONENT_CODES@
the ComponentId of the component whose key file is nvxcheck.exe in each package, as a
PowerShell list ('{...}', '{...}'), from their Component tables. From the sources the
product is built from: @SERVICE_NAME@ (common/service_identity.h, through
tools/service_identity.py), and the recovery actions and required privileges that
"-install" and the package's custom action set (installer/service_settings.cc):
@RESTART_DELAY_MS@, @FAILURE_RESET_SECONDS@ and @REQUIRED_PRIVILEGES@ (a PowerShell
list of names). The figures of FIGURES (@MOVE_WAIT_SECONDS@, @MOVE_UNWATCHED@)
come from the table below, which the guides are held to (tests/shell_commands_check.py).
Every package given must carry the same UpgradeCode and
ProductVersion; a code that is not a GUID in braces, a version that is not three or
four numbers, a value the sources do not give, or a placeholder left in a script
fails, and nothing is written. Lines end in CRLF, as cmd and Notepad of older Windows
expect.
"""
import glob
import os
import re
import subprocess
import sys

NAME = "tools/release_scripts.py"
GUID = re.compile(r"\{([0-9A-F]{8})-([0-9A-F]{4})-([0-9A-F]{4})-([0-9A-F]{4})-([0-9A-F]{12})\}")
VERSION = re.compile(r"[0-9]+(\.[0-9]+){2,3}")
PLACEHOLDER = re.compile(r"@[A-Z0-9_]+@")
# The figures the scripts act on and the guides state, written once here.
FIGURES = {
    # How long move-to-package.cmd waits for a removed entry to be gone, in seconds,
    # before it runs the package or "-install" again.
    "MOVE_WAIT_SECONDS": "120",
    # Its exit status when it leaves the machine with no watcher: not one that msiexec
    # or cmd ends with.
    "MOVE_UNWATCHED": "2",
}


def fail(message):
    sys.exit("%s: %s" % (NAME, message))


def properties(package):
    run = subprocess.run(["msiinfo", "export", package, "Property"], capture_output=True,
                         text=True)
    if run.returncode != 0:
        fail("cannot read the Property table of %s: %s" % (package, run.stderr.strip()))
    rows = (line.rstrip("\r").split("\t") for line in run.stdout.splitlines())
    return {row[0]: row[1] for row in rows if len(row) == 2}


def packed(code):
    """The form in which Windows Installer names a GUID's registry key: the first three
    groups reversed digit by digit, each byte of the last two with its digits swapped."""
    groups = GUID.fullmatch(code).groups()
    tail = groups[3] + groups[4]
    return "".join(g[::-1] for g in groups[:3]) + "".join(
        tail[i + 1] + tail[i] for i in range(0, len(tail), 2))


def key_file_component(package):
    """The ComponentId of the component whose key file is nvxcheck.exe."""
    run = subprocess.run(["msiinfo", "export", package, "Component"], capture_output=True,
                         text=True)
    if run.returncode != 0:
        fail("cannot read the Component table of %s: %s" % (package, run.stderr.strip()))
    rows = [line.rstrip("\r").split("\t") for line in run.stdout.splitlines()[3:]]
    found = [row[1] for row in rows if len(row) == 6 and row[5] == "nvxcheck.exe"]
    if len(found) != 1 or not GUID.fullmatch(found[0]):
        fail("no one component of nvxcheck.exe in %s: %r" % (package, found))
    return found[0]


def source_values(root):
    """What the sources the product is built from say: the service's name, and the
    recovery actions and required privileges the installers set."""
    run = subprocess.run([sys.executable, os.path.join(root, "tools", "service_identity.py")],
                         capture_output=True, text=True)
    if run.returncode != 0:
        fail("tools/service_identity.py failed: %s" % run.stderr.strip())
    identity = dict(line.split("\t", 1) for line in run.stdout.splitlines() if "\t" in line)
    try:
        with open(os.path.join(root, "installer", "service_settings.cc"), encoding="ascii") as f:
            settings = f.read()
    except OSError as error:
        fail("cannot read installer/service_settings.cc: %s" % error)
    delay = re.search(r"\bkRestartDelayMs = ([0-9]+);", settings)
    reset = re.search(r"\bkFailureResetSeconds = ([0-9]+);", settings)
    privileges = re.search(r'\bkRequiredPrivileges\[\] = "((?:[A-Za-z]+\\0)+)";', settings)
    name = identity.get("ServiceName", "")
    if not (delay and reset and privileges and re.fullmatch(r"[A-Za-z0-9 ]+", name)):
        fail("the service's name, recovery actions or required privileges are not where "
             "they are read from")
    names = privileges.group(1).split("\\0")[:-1]
    return {"SERVICE_NAME": name, "RESTART_DELAY_MS": delay.group(1),
            "FAILURE_RESET_SECONDS": reset.group(1),
            "REQUIRED_PRIVILEGES": ", ".join("'%s'" % n for n in names)}


def codes(packages):
    """The values of the placeholders, from packages that must agree on them."""
    found = set()
    for package in packages:
        table = properties(package)
        found.add((table.get("UpgradeCode", ""), table.get("ProductVersion", "")))
    if len(found) != 1:
        fail("the packages disagree on the upgrade code and version: %r" % sorted(found))
    upgrade_code, version = found.pop()
    if not GUID.fullmatch(upgrade_code):
        fail("the upgrade code %r is not a GUID in braces, in capitals" % upgrade_code)
    if not VERSION.fullmatch(version):
        fail("the version %r is not three or four numbers" % version)
    components = sorted(set(key_file_component(package) for package in packages))
    values = {"UPGRADE_CODE": upgrade_code, "PACKED_UPGRADE_CODE": packed(upgrade_code),
              "VERSION": version,
              "COMPONENT_CODES": ", ".join("'%s'" % code for code in components)}
    values.update(FIGURES)
    return values


def main(argv):
    if len(argv) < 3 or not os.path.isdir(argv[-1]):
        sys.stderr.write(__doc__)
        return 2
    packages, out = argv[1:-1], argv[-1]
    values = codes(packages)
    here = os.path.dirname(os.path.abspath(__file__))
    values.update(source_values(os.path.join(here, "..")))
    templates = sorted(glob.glob(os.path.join(here, "..", "package", "*.ps1")) +
                       glob.glob(os.path.join(here, "..", "package", "*.cmd")))
    if not templates:
        fail("no scripts in package/")
    written = {}
    for template in templates:
        with open(template, encoding="ascii") as source:
            text = source.read()
        text = PLACEHOLDER.sub(lambda m: values.get(m.group(0)[1:-1], m.group(0)), text)
        left = sorted(set(PLACEHOLDER.findall(text)))
        if left:
            fail("nothing to write for %s in %s" % (", ".join(left), os.path.basename(template)))
        written[os.path.basename(template)] = text
    for name, text in written.items():
        with open(os.path.join(out, name), "w", encoding="ascii", newline="\r\n") as script:
            script.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
