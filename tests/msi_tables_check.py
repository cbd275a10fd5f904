#!/usr/bin/env python3
"""The built Windows Installer packages pass the ICE rules that their tables could break.

No Windows validation tool runs here, so the rules of Microsoft's ICE pages that apply
to this package's tables are written below and checked against the tables as msitools'
msiinfo reads them: ICE03 (each column's type, nullability, range and foreign key, from
Microsoft's column definitions, in place of the _Validation rows that darice.cub
brings), ICE08, ICE21, ICE24, ICE27, ICE40, ICE45, ICE60, ICE61, ICE63, ICE68, ICE69,
ICE72, ICE77, ICE80 and ICE82, and the package's own rules that hold the upgrade
together. dev/package-tables.md lists each with Microsoft's rule.

    tests/msi_tables_check.py [--breaks] PACKAGE...

Prints each finding with its rule and ends with status 1 if any package breaks a rule.
A departure the design makes on purpose is listed in ACCEPTED with its reason: it is
reported as accepted, and a listed departure that a package no longer shows fails as
well, so that the list cannot outlive the design. --breaks first breaks a copy of the
first package in each way of BREAKS (with msibuild) and fails unless every break is
caught by the rule it names (a break that names a platform, the first package of that
platform): a rule that no longer catches anything fails too. The x86 package's launch
conditions are evaluated on each machine of MACHINES (32-bit, x64, ARM64 with and
without x64 code): it installs on all but x64 Windows.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# --- ICE03: Microsoft's column definitions, as _Validation would hold them ---------
# Per table, in column order: (column, nullable, category, argument). Categories:
# "int" (argument: (min, max) or a set of values or a mask of the valid bits, as
# ("mask", bits)), "Identifier", "UpperCase", "Text", "Formatted", "Condition", "GUID",
# "Version", "Language", "Filename", "DefaultDir", "RegPath", "Cabinet",
# "CustomSource", "Binary"; argument of a string category: the table its value names
# (a foreign key to that table's first column).
INT32 = (-2147483647, 2147483647)
SEQUENCE = [("Action", False, "Identifier", None), ("Condition", True, "Condition", None),
            ("Sequence", True, "int", (-4, 32767))]
COLUMNS = {
    "Property": [("Property", False, "Identifier", None), ("Value", False, "Text", None)],
    "Upgrade": [("UpgradeCode", False, "GUID", None), ("VersionMin", True, "Version", None),
                ("VersionMax", True, "Version", None), ("Language", True, "Language", None),
                # MigrateFeatures 1, OnlyDetect 2, IgnoreRemoveFailure 4,
                # VersionMinInclusive 0x100, VersionMaxInclusive 0x200,
                # LanguagesExclusive 0x400 (ICE45: no other bit).
                ("Attributes", False, "int", ("mask", 0x707)),
                ("Remove", True, "Formatted", None), ("ActionProperty", False, "UpperCase", None)],
    "File": [("File", False, "Identifier", None), ("Component_", False, "Identifier", "Component"),
             ("FileName", False, "Filename", None), ("FileSize", False, "int", (0, INT32[1])),
             ("Version", True, "Version", None), ("Language", True, "Language", None),
             # ReadOnly 1, Hidden 2, System 4, Vital 0x200, Checksum 0x400,
             # PatchAdded 0x1000, Noncompressed 0x2000, Compressed 0x4000.
             ("Attributes", True, "int", ("mask", 0x7607)),
             ("Sequence", False, "int", (1, INT32[1]))],
    "Component": [("Component", False, "Identifier", None), ("ComponentId", True, "GUID", None),
                  ("Directory_", False, "Identifier", "Directory"),
                  ("Attributes", False, "int", ("mask", 0x7FFF)),
                  ("Condition", True, "Condition", None), ("KeyPath", True, "Identifier", "File")],
    "Directory": [("Directory", False, "Identifier", None),
                  ("Directory_Parent", True, "Identifier", "Directory"),
                  ("DefaultDir", False, "DefaultDir", None)],
    "Feature": [("Feature", False, "Identifier", None), ("Feature_Parent", True, "Identifier", "Feature"),
                ("Title", True, "Text", None), ("Description", True, "Text", None),
                ("Display", True, "int", (0, 32767)), ("Level", False, "int", (0, 32767)),
                ("Directory_", True, "UpperCase", "Directory"),
                ("Attributes", False, "int", ("mask", 0x3F))],
    "FeatureComponents": [("Feature_", False, "Identifier", "Feature"),
                          ("Component_", False, "Identifier", "Component")],
    "Media": [("DiskId", False, "int", (1, 32767)), ("LastSequence", False, "int", (0, INT32[1])),
              ("DiskPrompt", True, "Text", None), ("Cabinet", True, "Cabinet", None),
              ("VolumeLabel", True, "Text", None), ("Source", True, "Identifier", None)],
    "Registry": [("Registry", False, "Identifier", None), ("Root", False, "int", (-1, 3)),
                 ("Key", False, "RegPath", None), ("Name", True, "Formatted", None),
                 ("Value", True, "Formatted", None), ("Component_", False, "Identifier", "Component")],
    "ServiceInstall": [("ServiceInstall", False, "Identifier", None), ("Name", False, "Formatted", None),
                       ("DisplayName", True, "Formatted", None),
                       # Own process 0x10, shared 0x20, either interactive (0x100).
                       ("ServiceType", False, "int", {0x10, 0x20, 0x110, 0x120}),
                       ("StartType", False, "int", (0, 4)),
                       # Ignore 0, normal 1, critical 3, each with Vital (0x8000) or not.
                       ("ErrorControl", False, "int", {0, 1, 3, 0x8000, 0x8001, 0x8003}),
                       ("LoadOrderGroup", True, "Formatted", None),
                       ("Dependencies", True, "Formatted", None), ("StartName", True, "Formatted", None),
                       ("Password", True, "Formatted", None), ("Arguments", True, "Formatted", None),
                       ("Component_", False, "Identifier", "Component"),
                       ("Description", True, "Formatted", None)],
    "ServiceControl": [("ServiceControl", False, "Identifier", None), ("Name", False, "Formatted", None),
                       # Start, stop, delete on install (1, 2, 8), on removal (16, 32, 128).
                       ("Event", False, "int", ("mask", 0xBB)),
                       ("Arguments", True, "Formatted", None), ("Wait", True, "int", (0, 1)),
                       ("Component_", False, "Identifier", "Component")],
    "CustomAction": [("Action", False, "Identifier", None), ("Type", False, "int", (1, 32767)),
                     ("Source", True, "CustomSource", None), ("Target", True, "Formatted", None),
                     ("ExtendedType", True, "int", INT32)],
    "Binary": [("Name", False, "Identifier", None), ("Data", False, "Binary", None)],
    "LaunchCondition": [("Condition", False, "Condition", None), ("Description", False, "Formatted", None)],
    "InstallExecuteSequence": SEQUENCE, "InstallUISequence": SEQUENCE,
    "AdminExecuteSequence": SEQUENCE, "AdminUISequence": SEQUENCE, "AdvtExecuteSequence": SEQUENCE,
}
# Tables wixl writes that this package leaves empty: a row in one needs its rules here.
EMPTY = {"Signature", "AppSearch", "RegLocator", "RemoveFile", "Icon", "Shortcut",
         "CreateFolder", "Error", "MsiFileHash"}
SEQUENCE_TABLES = ("InstallExecuteSequence", "InstallUISequence", "AdminExecuteSequence",
                   "AdminUISequence", "AdvtExecuteSequence")

# --- ICE27: standard actions, the sections of a sequence, the orders required --------
SEARCH = {"AppSearch", "CCPSearch", "RMCCPSearch"}
# Standard actions that ICE27 puts in no section.
UNPLACED = {"FindRelatedProducts", "LaunchConditions", "ValidateProductID"}
COSTING = {"FileCost", "IsolateComponents", "ResolveSource"}
SELECTION = {"MigrateFeatureStates", "SetODBCFolders"}
# Actions that write the execution script: only between InstallInitialize and
# InstallFinalize.
SCRIPT = {"ProcessComponents", "UnpublishFeatures", "UnpublishComponents", "StopServices",
          "DeleteServices", "RemoveRegistryValues", "RemoveFiles", "RemoveFolders",
          "RemoveShortcuts", "InstallFiles", "CreateFolders", "WriteRegistryValues",
          "InstallServices", "StartServices", "CreateShortcuts", "RegisterUser",
          "RegisterProduct", "PublishFeatures", "PublishProduct", "PublishComponents",
          "InstallAdminPackage", "MoveFiles", "DuplicateFiles", "RemoveDuplicateFiles",
          "SelfRegModules", "SelfUnregModules", "MsiConfigureServices", "ScheduleReboot"}
BOUNDS = {"CostInitialize", "CostFinalize", "InstallValidate", "InstallInitialize",
          "InstallFinalize", "InstallExecute", "InstallExecuteAgain", "ExecuteAction",
          "RemoveExistingProducts", "ForceReboot"}
STANDARD = SEARCH | UNPLACED | COSTING | SELECTION | SCRIPT | BOUNDS
# (earlier, later): each pair's order, as the standard actions' pages require it,
# when both are in one sequence.
ORDER = [("FindRelatedProducts", "MigrateFeatureStates"),
         ("FindRelatedProducts", "RemoveExistingProducts"),
         ("CostInitialize", "FileCost"), ("FileCost", "CostFinalize"),
         ("CostFinalize", "MigrateFeatureStates"), ("CostFinalize", "InstallValidate"),
         ("InstallValidate", "InstallInitialize"), ("InstallInitialize", "InstallFinalize"),
         ("ProcessComponents", "UnpublishFeatures"), ("StopServices", "DeleteServices"),
         ("DeleteServices", "InstallServices"), ("RemoveRegistryValues", "WriteRegistryValues"),
         ("RemoveFiles", "InstallFiles"), ("InstallFiles", "InstallServices"),
         ("InstallServices", "StartServices"), ("RegisterProduct", "PublishProduct"),
         ("PublishFeatures", "PublishProduct")]

# Departures from a rule that the design makes on purpose: (rule, what the finding
# says, why it is accepted).
ACCEPTED = [
    ("ICE61", "WIX_UPGRADE_DETECTED removes the product's own version",
     "any build of a version replaces any other build of it (a signed one an unsigned "
     "one, the x64 package the x86 one): every build has its own product code, and the "
     "row that removes them includes VersionMax; ICE61's own example of a row it warns of"),
    ("ICE40", "REINSTALLMODE is authored in the Property table",
     "the removal of the installed version inside the transaction comes after costing, "
     "which then keeps an equal-version nvxcheck.exe at the default \"omus\": \"emus\" "
     "copies the new build's file (the package's one file); a command-line REINSTALLMODE "
     "still decides for its run"),
]


def run(*command):
    # In a folder of its own: msiinfo export of a table with streams (Binary) writes
    # them as files under the current folder.
    with tempfile.TemporaryDirectory() as scratch:
        return subprocess.run(command, cwd=scratch, check=True, capture_output=True,
                              text=True).stdout


def read_package(path):
    """{table: (columns, types, rows)}, each row a list of strings ("" for null), and
    the summary information as {name: value}."""
    path = os.path.abspath(path)
    tables = {}
    for name in run("msiinfo", "tables", path).split():
        if name.startswith("_"):
            continue
        lines = run("msiinfo", "export", path, name).replace("\r", "").split("\n")
        columns, types = lines[0].split("\t"), lines[1].split("\t")
        rows = [line.split("\t") for line in lines[3:] if line != ""]
        tables[name] = (columns, types, rows)
    summary = {}
    for line in run("msiinfo", "suminfo", path).splitlines():
        key, _, value = line.partition(": ")
        summary[key.strip()] = value.strip()
    return tables, summary


IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_.]*\Z")
GUID = re.compile(r"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}\Z")
LONG_BAD = set('\\?|><:/*"')
SHORT_BAD = LONG_BAD | set("+,;=[] ")


def version_ok(text, fields=4):
    parts = text.split(".")
    return (0 < len(parts) <= fields and all(p.isdigit() and int(p) <= 65535 for p in parts))


def short_name_ok(name):
    if not name or any(c in SHORT_BAD for c in name) or name.count(".") > 1:
        return False
    base, _, ext = name.partition(".")
    return 0 < len(base) <= 8 and len(ext) <= 3


def long_name_ok(name):
    return bool(name) and name not in (".", "..") and not any(c in LONG_BAD for c in name)


def filename_ok(text):
    """Microsoft's Filename type: a short (8.3) name, optionally "|" and a long name."""
    short, bar, long = text.partition("|")
    return short_name_ok(short) and (not bar or long_name_ok(long))


def default_dir_ok(text):
    """[target][:source], each a Filename, "." or "SourceDir" alone."""
    if text in (".", "SourceDir"):
        return True
    return all(part in (".",) or filename_ok(part) for part in text.split(":", 1))


CONDITION_TOKEN = re.compile(r"""\s*(?:
    (?P<string>"[^"]*")
  | (?P<number>-?\d+)
  | (?P<op>~?(?:<>|>=|<=|><|<<|>>|=|<|>))
  | (?P<paren>[()])
  | (?P<name>[%$?&!]?[A-Za-z_][A-Za-z0-9_.]*)
  )""", re.VERBOSE)
LOGICAL = ("IMP", "EQV", "XOR", "OR", "AND")


def condition_ok(text):
    """Microsoft's conditional statement syntax: operands (properties, %environment,
    $?component and &!feature states, "strings", integers), comparisons with an
    optional ~, NOT, AND, OR, XOR, EQV, IMP and parentheses."""
    tokens, at = [], 0
    while at < len(text):
        if text[at:].strip() == "":
            break
        match = CONDITION_TOKEN.match(text, at)
        if not match:
            return False
        kind = match.lastgroup
        value = match.group(kind)
        if kind == "name" and value.upper() in LOGICAL + ("NOT",):
            kind, value = "logical", value.upper()
        tokens.append((kind, value))
        at = match.end()
    position = [0]

    def peek():
        return tokens[position[0]] if position[0] < len(tokens) else (None, None)

    def take():
        token = peek()
        position[0] += 1
        return token

    def expression(level=0):
        if level == len(LOGICAL):
            return unary()
        if not expression(level + 1):
            return False
        while peek() == ("logical", LOGICAL[level]):
            take()
            if not expression(level + 1):
                return False
        return True

    def unary():
        if peek() == ("logical", "NOT"):
            take()
            return unary()
        if peek() == ("paren", "("):
            take()
            return expression() and take() == ("paren", ")")
        if peek()[0] not in ("name", "string", "number"):
            return False
        take()
        if peek()[0] == "op":
            take()
            if peek()[0] not in ("name", "string", "number"):
                return False
            take()
        return True

    return bool(tokens) and expression() and position[0] == len(tokens)


def formatted_references(text):
    """The [..] references of a Formatted text, innermost first; None if the brackets
    do not balance."""
    found, depth = [], 0
    for c in text:
        depth += {"[": 1, "]": -1}.get(c, 0)
        if depth < 0:
            return None
    if depth:
        return None
    while True:
        inner = re.search(r"\[([^\[\]]*)\]", text)
        if not inner:
            return found
        found.append(inner.group(1))
        text = text[:inner.start()] + "x" + text[inner.end():]


class Findings:
    def __init__(self):
        self.items = []  # (rule, text)

    def add(self, rule, text):
        self.items.append((rule, text))


def check_columns(tables, found):
    """ICE03, with ICE45's reserved bits: every value against its column's rule."""
    keys = {name: {row[0] for row in rows} for name, (_, _, rows) in tables.items()}
    for name, (columns, types, rows) in sorted(tables.items()):
        if name not in COLUMNS:
            if name in EMPTY and not rows:
                continue
            found.add("ICE03", "%s: a table with rows and no column rules here" % name)
            continue
        rules = COLUMNS[name]
        if columns != [rule[0] for rule in rules]:
            found.add("ICE03", "%s: columns %s, expected %s" % (name, columns, [r[0] for r in rules]))
            continue
        for kind, (column, _, category, _) in zip(types, rules):
            if (category == "int") != (kind[0] in "iI"):
                found.add("ICE03", "%s.%s: column type %s for %s" % (name, column, kind, category))
        primary = set()
        key_count = len(run_keys(name, tables))
        for row in rows:
            where = "%s %s" % (name, row[0])
            key = tuple(row[:key_count])
            if key in primary:
                found.add("ICE03", "%s: a duplicate primary key" % where)
            primary.add(key)
            for value, (column, nullable, category, argument) in zip(row, rules):
                problem = value_problem(value, nullable, category, argument, keys, tables)
                if problem:
                    rule = "ICE45" if problem.startswith("reserved") else "ICE03"
                    found.add(rule, "%s, %s: %s (%r)" % (where, column, problem, value))


def run_keys(name, tables):
    return KEYS.get(name, [COLUMNS[name][0][0]])


KEYS = {"Upgrade": ["UpgradeCode", "VersionMin", "VersionMax", "Language", "Attributes"],
        "FeatureComponents": ["Feature_", "Component_"]}


def value_problem(value, nullable, category, argument, keys, tables):
    if value == "":
        return None if nullable else "null in a column that is not nullable"
    if category == "int":
        if not re.fullmatch(r"-?\d+", value):
            return "not an integer"
        number = int(value)
        if isinstance(argument, set):
            return None if number in argument else "not one of %s" % sorted(argument)
        if argument and argument[0] == "mask":
            return None if number >= 0 and not number & ~argument[1] else "reserved bits set"
        low, high = argument
        return None if low <= number <= high else "outside %d..%d" % (low, high)
    if category in ("Identifier", "CustomSource") and not IDENTIFIER.match(value):
        return "not an Identifier"
    if category == "UpperCase" and (value != value.upper() or not IDENTIFIER.match(value)):
        return "not an upper-case identifier"
    if category == "GUID" and not GUID.match(value):
        return "not a GUID in upper case"
    if category == "Version" and not version_ok(value):
        return "not a Version"
    if category == "Language" and not all(p.isdigit() and int(p) <= 65535 for p in value.split(",")):
        return "not a Language"
    if category == "Filename" and not filename_ok(value):
        return "not a Filename (a short name, or short|long)"
    if category == "DefaultDir" and not default_dir_ok(value):
        return "not a DefaultDir"
    if category == "RegPath" and (value.startswith("\\") or formatted_references(value) is None):
        return "not a RegPath"
    if category == "Cabinet" and not (value.startswith("#") and IDENTIFIER.match(value[1:]) or
                                      filename_ok(value)):
        return "not a Cabinet"
    if category == "Condition" and not condition_ok(value):
        return "not a Condition"
    if category == "Formatted":
        references = formatted_references(value)
        if references is None:
            return "brackets that do not balance"
        for reference in references:
            if reference[:1] in "#!" and reference[1:] not in keys.get("File", ()):
                return "[%s] names no file" % reference
            if reference[:1] == "$" and reference[1:] not in keys.get("Component", ()):
                return "[%s] names no component" % reference
    if isinstance(argument, str) and value not in keys.get(argument, ()):
        return "names no row of %s" % argument
    return None


def rows_of(tables, name):
    columns, _, rows = tables.get(name, ([], [], []))
    return [dict(zip(columns, row)) for row in rows]


def sequence_of(tables, name):
    return {row["Action"]: int(row["Sequence"]) for row in rows_of(tables, name)
            if row["Sequence"] != "" and int(row["Sequence"]) > 0}


def check_sequences(tables, found):
    """ICE27 (actions known, in their sections and order), ICE63, ICE72, ICE77, ICE82."""
    custom = {row["Action"]: int(row["Type"]) for row in rows_of(tables, "CustomAction")}
    for table in SEQUENCE_TABLES:
        at = sequence_of(tables, table)
        for action in sorted(at):
            if action not in STANDARD and action not in custom:
                found.add("ICE27", "%s: %s is neither a standard nor a custom action" % (table, action))
        for earlier, later in ORDER:
            if earlier in at and later in at and at[earlier] >= at[later]:
                found.add("ICE27", "%s: %s (%d) comes after %s (%d)" %
                          (table, earlier, at[earlier], later, at[later]))
        if table.endswith("ExecuteSequence") and table != "InstallUISequence":
            check_sections(table, at, custom, found)
        by_number = {}
        for action, number in at.items():
            by_number.setdefault(number, []).append(action)
        for number, actions in sorted(by_number.items()):
            if len(actions) > 1:
                found.add("ICE82", "%s: %s share the sequence number %d" %
                          (table, ", ".join(sorted(actions)), number))
        if table == "AdvtExecuteSequence":
            for action in sorted(at):
                if action in custom and custom[action] & 0x3F not in (19, 35, 51):
                    found.add("ICE72", "%s: custom action %s of type %d" % (table, action, custom[action]))


def check_sections(table, at, custom, found):
    def between(action, first, last):
        return (first not in at or at[first] < at[action]) and (last not in at or at[action] < at[last])
    for action, number in sorted(at.items()):
        if action in SEARCH and not between(action, None, "CostInitialize"):
            found.add("ICE27", "%s: %s is not in the search section" % (table, action))
        if action in COSTING and not between(action, "CostInitialize", "CostFinalize"):
            found.add("ICE27", "%s: %s is not between CostInitialize and CostFinalize" % (table, action))
        if action in SELECTION and not between(action, "CostFinalize", "InstallValidate"):
            found.add("ICE27", "%s: %s is not between CostFinalize and InstallValidate" % (table, action))
        if action in SCRIPT and not between(action, "InstallInitialize", "InstallFinalize"):
            found.add("ICE27", "%s: %s is outside InstallInitialize..InstallFinalize" % (table, action))
        if action in custom and custom[action] & 0x400 and not between(action, "InstallInitialize",
                                                                        "InstallFinalize"):
            found.add("ICE77", "%s: deferred custom action %s is outside "
                      "InstallInitialize..InstallFinalize" % (table, action))
    if "RemoveExistingProducts" not in at:
        return
    remove = at["RemoveExistingProducts"]
    initialize, validate = at.get("InstallInitialize"), at.get("InstallValidate")
    finalize = at.get("InstallFinalize")
    executes = [at[a] for a in ("InstallExecute", "InstallExecuteAgain") if a in at]
    right_after = initialize is not None and remove > initialize and not any(
        initialize < n < remove for n in at.values())
    if not ((validate is not None and initialize is not None and validate < remove < initialize) or
            right_after or
            any(e < remove for e in executes) and finalize is not None and remove < finalize or
            finalize is not None and remove > finalize):
        found.add("ICE63", "%s: RemoveExistingProducts (%d) is not in a place ICE63 allows" % (table, remove))


def check_package(tables, summary, found):
    properties = {row["Property"]: row["Value"] for row in rows_of(tables, "Property")}
    files = {row["File"]: row for row in rows_of(tables, "File")}
    components = {row["Component"]: row for row in rows_of(tables, "Component")}
    # ICE08: no two components share a GUID.
    ids = [row["ComponentId"] for row in components.values() if row["ComponentId"]]
    for guid in sorted({g for g in ids if ids.count(g) > 1}):
        found.add("ICE08", "two components share %s" % guid)
    # ICE21: every component belongs to a feature.
    featured = {row["Component_"] for row in rows_of(tables, "FeatureComponents")}
    for name in sorted(set(components) - featured):
        found.add("ICE21", "component %s is in no feature" % name)
    # ICE24: the product's code, version and language.
    if not GUID.match(properties.get("ProductCode", "")):
        found.add("ICE24", "ProductCode %r is not a GUID in upper case" % properties.get("ProductCode"))
    version = properties.get("ProductVersion", "")
    fields = version.split(".")
    if not (version_ok(version) and len(fields) >= 3 and int(fields[0]) <= 255 and int(fields[1]) <= 255):
        found.add("ICE24", "ProductVersion %r is not major.minor.build (255.255.65535)" % version)
    if not properties.get("ProductLanguage", "").isdigit():
        found.add("ICE24", "ProductLanguage %r is not a language" % properties.get("ProductLanguage"))
    # ICE40: properties that the Property table must not set.
    if "REMOVE" in properties:
        found.add("ICE40", "REMOVE is authored in the Property table")
    if "REINSTALLMODE" in properties:
        found.add("ICE40", "REINSTALLMODE is authored in the Property table")
    # ICE60: a versioned file (not a companion, not a font) has a language and no hash.
    hashed = {row["File_"] for row in rows_of(tables, "MsiFileHash")}
    for key, row in sorted(files.items()):
        if row["Version"] and row["Version"] not in files:
            if not row["Language"]:
                found.add("ICE60", "versioned file %s has no language" % key)
            if key in hashed:
                found.add("ICE60", "versioned file %s has an MsiFileHash row" % key)
    # ICE61: the Upgrade table.
    secure = set(properties.get("SecureCustomProperties", "").split(";"))
    seen = set()
    for row in rows_of(tables, "Upgrade"):
        action = row["ActionProperty"]
        if action in properties:
            found.add("ICE61", "%s is authored in the Property table" % action)
        if action not in secure:
            found.add("ICE61", "%s is not in SecureCustomProperties" % action)
        if action in seen:
            found.add("ICE61", "%s is the ActionProperty of two rows" % action)
        seen.add(action)
        low, high, bits = row["VersionMin"], row["VersionMax"], int(row["Attributes"])
        if not low and not high:
            found.add("ICE61", "%s: neither VersionMin nor VersionMax" % action)
        if low and high and version_ok(low) and version_ok(high) and \
                version_key(high) < version_key(low):
            found.add("ICE61", "%s: VersionMax below VersionMin" % action)
        if row["UpgradeCode"] == properties.get("UpgradeCode") and not bits & 2 and version_ok(version):
            own = version_key(version)
            if high == "" or version_key(high) > own:
                found.add("ICE61", "%s removes newer versions of the product" % action)
            elif version_key(high) == own and bits & 0x200:
                found.add("ICE61", "%s removes the product's own version" % action)
    # ICE68: the custom action types this package may use.
    for row in rows_of(tables, "CustomAction"):
        kind = int(row["Type"])
        base, deferred = kind & 0x3F, kind & 0x400
        if base not in (1, 2, 5, 6, 17, 18, 19, 21, 22, 34, 35, 37, 38, 50, 51, 53, 54):
            found.add("ICE68", "%s: type %d is no custom action type" % (row["Action"], kind))
        if kind & 0x800 and not deferred:
            found.add("ICE68", "%s: no impersonation (0x800) without deferred execution" % row["Action"])
        if deferred and base in (19, 35, 51):
            found.add("ICE68", "%s: type %d cannot be deferred" % (row["Action"], base))
        if base in (1, 5, 6) and row["Source"] not in {r["Name"] for r in rows_of(tables, "Binary")}:
            found.add("ICE68", "%s: its source %s is in no Binary row" % (row["Action"], row["Source"]))
    # ICE69: a [#file] or [$component] in a component's row names its own component.
    for table, columns in (("Registry", ("Key", "Name", "Value")),
                           ("ServiceInstall", ("Name", "DisplayName", "Arguments", "Description"))):
        for row in rows_of(tables, table):
            for column in columns:
                for reference in formatted_references(row[column]) or []:
                    target = (files.get(reference[1:], {}).get("Component_") if reference[:1] in "#!"
                              else reference[1:] if reference[:1] == "$" else None)
                    if target and target != row["Component_"]:
                        found.add("ICE69", "%s %s: [%s] is of component %s" %
                                  (table, row[table], reference, target))
    # ICE80: the Template's platform, the components' 64-bit bit, the 64-bit folders.
    platform = summary.get("Template", "").split(";")[0]
    if platform not in ("Intel", "x64"):
        found.add("ICE80", "Template %r is neither Intel;... nor x64;..." % summary.get("Template"))
    parents = {row["Directory"]: row["Directory_Parent"] for row in rows_of(tables, "Directory")}

    def under_64(directory):
        while directory:
            if directory in ("ProgramFiles64Folder", "System64Folder", "CommonFiles64Folder"):
                return True
            directory = parents.get(directory)
        return False
    for name, row in sorted(components.items()):
        wide = int(row["Attributes"]) & 0x100
        if platform == "Intel" and (wide or under_64(row["Directory_"])):
            found.add("ICE80", "component %s of a 32-bit package is 64-bit or in a 64-bit folder" % name)
        if platform == "x64" and under_64(row["Directory_"]) and not wide:
            found.add("ICE80", "component %s in a 64-bit folder is not marked 64-bit" % name)


def version_key(text):
    return tuple(int(p) for p in text.split("."))[:3]


def check_design(tables, found):
    """The package's own rules, which the upgrade and the downgrade refusal rest on."""
    at = sequence_of(tables, "InstallExecuteSequence")
    properties = {row["Property"]: row["Value"] for row in rows_of(tables, "Property")}
    others = [n for a, n in at.items() if a != "RemoveExistingProducts"]
    remove = at.get("RemoveExistingProducts")
    initialize = at.get("InstallInitialize")
    if remove is None or initialize is None or not (
            remove > initialize and remove < min(n for n in others if n > initialize)):
        found.add("design", "RemoveExistingProducts is not the action right after InstallInitialize")
    if properties.get("REINSTALLMODE") != "emus":
        found.add("design", "REINSTALLMODE is %r, not \"emus\"" % properties.get("REINSTALLMODE"))
    for table in ("InstallExecuteSequence", "InstallUISequence"):
        seq = sequence_of(tables, table)
        if not ("FindRelatedProducts" in seq and "LaunchConditions" in seq and
                seq["FindRelatedProducts"] < seq["LaunchConditions"]):
            found.add("design", "%s: FindRelatedProducts does not come before LaunchConditions, "
                      "which refuses a downgrade" % table)
    if not (at.get("InstallServices", 0) < at.get("ConfigureService", 0) < at.get("StartServices", 0)):
        found.add("design", "ConfigureService is not between InstallServices and StartServices")


# The machines a package meets on a first install, by the properties Windows Installer
# sets there (part four of the facts: VersionNT64 on 64-bit Windows, and for an x86
# package also on ARM64 builds that run x64 code; Msix64 on an x64 processor only), and
# whether the x86 package must install there. ARM64 processes no x64 package (its
# Template names x64), so the x86 package is ARM64's.
MACHINES = [
    ("32-bit Windows", set(), True),
    ("x64 Windows", {"VersionNT64", "Msix64"}, False),
    ("Windows 10 on ARM64", set(), True),
    ("Windows 11 on ARM64 (x64 code runs)", {"VersionNT64"}, True),
]


def truth(condition, defined):
    """A launch condition of names, NOT, AND, OR and parentheses, on a machine where
    the names in `defined` are set; None for any other form."""
    tokens = re.findall(r"\(|\)|[A-Za-z_][A-Za-z0-9_.]*|\S", condition)
    at = [0]

    def peek():
        return tokens[at[0]].upper() if at[0] < len(tokens) else None

    def either():
        value = both()
        while peek() == "OR":
            at[0] += 1
            right = both()
            value = None if None in (value, right) else value or right
        return value

    def both():
        value = single()
        while peek() == "AND":
            at[0] += 1
            right = single()
            value = None if None in (value, right) else value and right
        return value

    def single():
        token = peek()
        at[0] += 1
        if token == "NOT":
            value = single()
            return None if value is None else not value
        if token == "(":
            value = either()
            if peek() != ")":
                return None
            at[0] += 1
            return value
        if token is None or not re.match(r"[A-Z_]", token) or token in ("OR", "AND", ")"):
            return None
        return tokens[at[0] - 1] in defined

    value = either()
    return value if at[0] == len(tokens) else None


def check_platforms(tables, summary, found):
    """On a first install, the x86 package installs on 32-bit and ARM64 Windows and is
    refused on x64 Windows; the x64 package, processed on x64 Windows alone (its
    Template), installs there."""
    platform = summary.get("Template", "").split(";")[0]
    conditions = [row["Condition"] for row in rows_of(tables, "LaunchCondition")]
    machines = MACHINES
    if platform == "x64":
        # Processed on x64 Windows alone, where it must install.
        machines = [m for m in MACHINES if m[0] == "x64 Windows"]
        machines = [(name, defined, True) for name, defined, _ in machines]
    for machine, defined, installs in machines:
        values = [truth(c, defined) for c in conditions]
        if None in values:
            found.add("design", "a launch condition of another form than the check reads: %r" % conditions)
            return
        if all(values) != installs:
            found.add("design", "the x86 package %s on %s (%r)" % (
                "is refused" if installs else "installs", machine, conditions))


def findings_of(path):
    tables, summary = read_package(path)
    found = Findings()
    check_columns(tables, found)
    check_sequences(tables, found)
    check_package(tables, summary, found)
    check_design(tables, found)
    check_platforms(tables, summary, found)
    return found.items


def judged(path):
    """Prints the findings of one package; returns the failures' count."""
    failures = 0
    items = findings_of(path)
    for rule, text in items:
        accepted = [why for (r, what, why) in ACCEPTED if r == rule and what in text]
        if accepted:
            print("accepted: %s %s: %s (%s)" % (os.path.basename(path), rule, text, accepted[0]))
        else:
            print("FAILED: %s %s: %s" % (os.path.basename(path), rule, text))
            failures += 1
    for rule, what, _ in ACCEPTED:
        if not any(r == rule and what in text for r, text in items):
            print("FAILED: %s %s: the accepted departure \"%s\" no longer shows; its entry goes"
                  % (os.path.basename(path), rule, what))
            failures += 1
    return failures


# Each break: what it does, the msibuild queries that make it, the rule that must
# catch it.
BREAKS = [
    ("a component in a folder that does not exist",
     ["UPDATE `Component` SET `Directory_` = 'NOWHERE'"], "ICE03"),
    ("a registry root that does not exist", ["UPDATE `Registry` SET `Root` = 7"], "ICE03"),
    ("a file version that is no version", ["UPDATE `File` SET `Version` = '2.5.x'"], "ICE03"),
    ("a condition that does not parse",
     ["UPDATE `InstallExecuteSequence` SET `Condition` = 'NOT (REMOVE~=\"ALL\"' "
      "WHERE `Action` = 'ConfigureService'"], "ICE03"),
    ("a long folder name without a short one",
     ["UPDATE `Directory` SET `DefaultDir` = 'Norvaxis Check' WHERE `Directory` = 'INSTALLDIR'"],
     "ICE03"),
    ("a reserved bit of the Upgrade table's attributes",
     ["DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_DOWNGRADE_DETECTED'",
      "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMin`, `Attributes`, `ActionProperty`) "
      "VALUES ('%(upgrade)s', '%(version)s', 2050, 'WIX_DOWNGRADE_DETECTED')"], "ICE45"),
    ("the services installed after they are started",
     ["UPDATE `InstallExecuteSequence` SET `Sequence` = 5950 WHERE `Action` = 'InstallServices'"],
     "ICE27"),
    ("the costing after the selection's section",
     ["UPDATE `InstallExecuteSequence` SET `Sequence` = 1300 WHERE `Action` = 'FileCost'"], "ICE27"),
    ("an action in no table",
     ["INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('NoSuchAction', 6500)"],
     "ICE27"),
    ("the versioned file hashed",
     ["INSERT INTO `MsiFileHash` (`File_`, `Options`, `HashPart1`, `HashPart2`, `HashPart3`, "
      "`HashPart4`) VALUES ('nvxcheck.exe', 0, 1, 2, 3, 4)"], "ICE60"),
    ("the versioned file without a language", ["UPDATE `File` SET `Language` = ''"], "ICE60"),
    ("an upgrade that removes newer versions",
     ["DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'",
      "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) "
      "VALUES ('%(upgrade)s', '99.0.0', 513, 'WIX_UPGRADE_DETECTED')"], "ICE61"),
    ("the upgrade's property not secured",
     ["UPDATE `Property` SET `Value` = 'WIX_DOWNGRADE_DETECTED' "
      "WHERE `Property` = 'SecureCustomProperties'"], "ICE61"),
    ("the removal after the first script action",
     ["UPDATE `InstallExecuteSequence` SET `Sequence` = 1700 WHERE `Action` = 'RemoveExistingProducts'"],
     "ICE63"),
    ("the removal back before InstallInitialize (allowed by ICE63, not by the design)",
     ["UPDATE `InstallExecuteSequence` SET `Sequence` = 1401 WHERE `Action` = 'RemoveExistingProducts'"],
     "design"),
    ("REINSTALLMODE left out", ["DELETE FROM `Property` WHERE `Property` = 'REINSTALLMODE'"], "design"),
    ("the deferred custom action before InstallInitialize",
     ["UPDATE `InstallExecuteSequence` SET `Sequence` = 1450 WHERE `Action` = 'ConfigureService'"],
     "ICE77"),
    ("the deferred custom action impersonating on its own",
     ["UPDATE `CustomAction` SET `Type` = 2113 WHERE `Action` = 'ConfigureService'"], "ICE68"),
    ("two actions on one number",
     ["UPDATE `InstallExecuteSequence` SET `Sequence` = 5900 WHERE `Action` = 'ConfigureService'"],
     "ICE82"),
    ("a component without a feature", ["DELETE FROM `FeatureComponents`"], "ICE21"),
    ("a second component with the first one's GUID",
     ["INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`) "
      "VALUES ('Other', '%(component_id)s', 'INSTALLDIR', %(attributes)s)",
      "INSERT INTO `FeatureComponents` (`Feature_`, `Component_`) VALUES ('Service', 'Other')"],
     "ICE08"),
    ("a row of another component naming the file",
     ["INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`) "
      "VALUES ('Other', '{00000000-0000-4000-8000-000000000001}', 'INSTALLDIR', %(attributes)s)",
      "INSERT INTO `FeatureComponents` (`Feature_`, `Component_`) VALUES ('Service', 'Other')",
      "INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Value`, `Component_`) "
      "VALUES ('Elsewhere', 2, 'SOFTWARE\\Norvaxis', 'Path', '[#nvxcheck.exe]', 'Other')"],
     "ICE69"),
    ("the deferred custom action in the advertisement",
     ["INSERT INTO `AdvtExecuteSequence` (`Action`, `Sequence`) VALUES ('ConfigureService', 6500)"],
     "ICE72"),
    ("REMOVE set by the package", ["INSERT INTO `Property` (`Property`, `Value`) VALUES ('REMOVE', 'ALL')"],
     "ICE40"),
    ("a 64-bit bit that does not fit the package",
     ["UPDATE `Component` SET `Attributes` = %(flipped)s"], "ICE80"),
    ("the x86 package refused on Windows 11 on ARM64", "Intel",
     ["DELETE FROM `LaunchCondition` WHERE `Condition` = 'Installed OR NOT VersionNT64 OR NOT Msix64'",
      "INSERT INTO `LaunchCondition` (`Condition`, `Description`) VALUES ('Installed OR NOT VersionNT64', 'Broken.')"],
     "design"),
    ("the x86 package let through on x64 Windows", "Intel",
     ["DELETE FROM `LaunchCondition` WHERE `Condition` = 'Installed OR NOT VersionNT64 OR NOT Msix64'",
      "INSERT INTO `LaunchCondition` (`Condition`, `Description`) VALUES ('Installed OR NOT Msix64 OR VersionNT64', 'Broken.')"],
     "design"),
    ("a product version beyond 255 in its minor field",
     ["UPDATE `Property` SET `Value` = '2.300.1' WHERE `Property` = 'ProductVersion'"], "ICE24"),
]


def breaks_caught(packages):
    """Each of BREAKS, applied to a copy of the first package (or, for a break that
    names a platform, the first package of that platform), is caught by its rule."""
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for entry in BREAKS:
            what, queries, rule = entry[0], entry[-2], entry[-1]
            path = packages[0]
            if len(entry) == 4:
                fitting = [p for p in packages
                           if read_package(p)[1].get("Template", "").split(";")[0] == entry[1]]
                if not fitting:
                    print("FAILED: %s: no %s package given to break" % (what, entry[1]))
                    failures += 1
                    continue
                path = fitting[0]
            tables = read_package(path)[0]
            properties = {row["Property"]: row["Value"] for row in rows_of(tables, "Property")}
            component = rows_of(tables, "Component")[0]
            values = {"flipped": int(component["Attributes"]) ^ 0x100,
                      "attributes": component["Attributes"],
                      "component_id": component["ComponentId"],
                      "upgrade": properties["UpgradeCode"], "version": properties["ProductVersion"]}
            broken = os.path.join(work, "broken.msi")
            shutil.copyfile(path, broken)
            arguments = ["msibuild", broken]
            for query in queries:
                arguments += ["-q", query % values]
            subprocess.run(arguments, check=True, capture_output=True)
            items = findings_of(broken)
            caught = [text for r, text in items if r == rule and not any(
                r == a and w in text for a, w, _ in ACCEPTED)]
            if caught:
                print("ok: %s is caught by %s (%s)" % (what, rule, caught[0]))
            else:
                print("FAILED: %s is not caught by %s (found: %s)" % (what, rule, items))
                failures += 1
    return failures


def main(argv):
    args = argv[1:]
    breaks = bool(args) and args[0] == "--breaks"
    packages = args[1:] if breaks else args
    if not packages:
        sys.stderr.write(__doc__)
        return 2
    failures = breaks_caught(packages) if breaks else 0
    for path in packages:
        failed = judged(path)
        print("%s: %s" % (path, "passes the rules" if not failed else "%d failures" % failed))
        failures += failed
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
