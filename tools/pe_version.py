#!/usr/bin/python3
"""Prints the file version and language of a Windows executable's version resource, as
the File table of a Windows Installer package takes them: "2.5.100.0 1033".

    tools/pe_version.py FILE

Debian's Python (python3-pefile reads the resource), hence the interpreter's path: a
python3 of another installation first on PATH does not see Debian's packages.
"""
import sys

import pefile

path = sys.argv[1]
try:
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
except pefile.PEFormatError as error:
    sys.exit("%s: %s" % (path, error))
fixed = getattr(pe, "VS_FIXEDFILEINFO", [])
if len(fixed) != 1:
    sys.exit("%s: not one VS_FIXEDFILEINFO" % path)
ms, ls = fixed[0].FileVersionMS, fixed[0].FileVersionLS
version = "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
# VarFileInfo's "Translation" value: pairs of a language and a code page, of which
# the first names the resource's language.
translations = [var.entry[b"Translation"]
                for info in getattr(pe, "FileInfo", []) for table in info
                if getattr(table, "Key", b"") == b"VarFileInfo"
                for var in table.Var if b"Translation" in var.entry]
if len(translations) != 1:
    sys.exit("%s: not one Translation value" % path)
language = int(translations[0].split()[0], 16) & 0xFFFF
print(version, language)
