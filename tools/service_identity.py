#!/usr/bin/env python3
"""Prints the service's identity as common/service_identity.h defines it, one
NAME<TAB>VALUE line for each, read through the C preprocessor (cpp, or $CPP) so
that the value is the one the product is compiled with:

    tools/service_identity.py [--xml]

--xml escapes each value for an XML attribute, as wixl substitutes it into one.
"""
import ast
import os
import subprocess
import sys
from xml.sax.saxutils import escape

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The names the packages use, and the macro each comes from.
names = [
    ("ServiceName", "NVX_SERVICE_NAME"),
    ("Description", "NVX_SERVICE_DESCRIPTION"),
    ("ApplicationLogKey", "NVX_APPLICATION_LOG_KEY"),
    ("TypesSupported", "NVX_EVENT_TYPES_SUPPORTED"),
]
source = '#include "common/service_identity.h"\n' + "".join(
    "%s %s\n" % pair for pair in names)
cpp = os.environ.get("CPP", "cpp").split()
result = subprocess.run(cpp + ["-P", "-undef", "-I", root, "-"], input=source,
                        capture_output=True, text=True)
if result.returncode != 0:
    sys.exit("tools/service_identity.py: the preprocessor failed:\n" + result.stderr)
lines = [line.split(None, 1) for line in result.stdout.splitlines() if line.strip()]
values = {}
for parts in lines:
    if len(parts) != 2 or parts[0] not in dict(names):
        sys.exit("tools/service_identity.py: unexpected line %r" % parts)
    # A C string literal, adjacent ones joined, or a number: Python reads both alike.
    value = ast.literal_eval(parts[1])
    if isinstance(value, str) and ("\t" in value or "\n" in value):
        sys.exit("tools/service_identity.py: %s holds a tab or a line break" % parts[0])
    values[parts[0]] = str(value)
if sorted(values) != sorted(dict(names)):
    sys.exit("tools/service_identity.py: a value is missing from common/service_identity.h")
xml = sys.argv[1:] == ["--xml"]
for name, _ in names:
    value = values[name]
    print("%s\t%s" % (name, escape(value, {'"': "&quot;"}) if xml else value))
