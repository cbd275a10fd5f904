#!/usr/bin/env python3
"""Prints the file version and language of a Windows executable's version resource, as
the File table of a Windows Installer package takes them: "2.5.100.0 1033".

    tools/pe_version.py FILE
"""
import struct
import sys

data = open(sys.argv[1], "rb").read()
# VS_FIXEDFILEINFO begins with its signature; the file version follows the structure
# version, most significant half first.
signature = struct.pack("<I", 0xFEEF04BD)
if data.count(signature) != 1:
    sys.exit("%s: not one VS_FIXEDFILEINFO" % sys.argv[1])
at = data.index(signature)
ms, ls = struct.unpack_from("<II", data, at + 8)
version = "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
# VarFileInfo's "Translation" value: the key in UTF-16 with its terminator, padded to
# a 4-byte boundary, then the language and the code page.
key = "Translation\0".encode("utf-16-le")
if data.count(key) != 1:
    sys.exit("%s: not one Translation value" % sys.argv[1])
at = data.index(key) + len(key)
at += -at % 4
language, _code_page = struct.unpack_from("<HH", data, at)
print(version, language)
