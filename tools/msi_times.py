#!/usr/bin/python3
"""Sets the times in a Windows Installer package's summary information to EPOCH.

    msi_times.py PACKAGE EPOCH

wixl records the time of the build as the package's creation and last-saved time,
which would make every build of one commit differ. The summary information is a
property set in the stream "\\x05SummaryInformation" of the package, an OLE compound
file, which python3-olefile reads and rewrites in place (a stream of the same size,
so that nothing else in the file moves); the FILETIME values of its time properties
are overwritten in the stream. olefile's property reader gives values, not where
they sit, so the property set's offsets are read here. Debian's Python, hence the
interpreter's path. Prints nothing; exits 1 when the package has no such stream or
property.
"""
import struct
import sys

import olefile

# Property identifiers of the summary information that hold times.
TIME_PROPERTIES = (11, 12, 13)  # last printed, created, last saved
VT_FILETIME = 64
FILETIME_EPOCH_OFFSET = 11644473600  # seconds from 1601-01-01 to 1970-01-01
STREAM_NAME = "\x05SummaryInformation"


def patched(stream, epoch):
    """The stream with each time property set to `epoch`, and how many there were."""
    data = bytearray(stream)
    # The property set's header, then its first section: the section's offset at 44;
    # in the section its size, the count, and (identifier, offset) pairs.
    section = struct.unpack_from("<I", data, 44)[0]
    count = struct.unpack_from("<I", data, section + 4)[0]
    filetime = struct.pack("<Q", (epoch + FILETIME_EPOCH_OFFSET) * 10**7)
    found = 0
    for i in range(count):
        prop, value = struct.unpack_from("<II", data, section + 8 + 8 * i)
        at = section + value
        if prop in TIME_PROPERTIES and struct.unpack_from("<I", data, at)[0] == VT_FILETIME:
            data[at + 4:at + 12] = filetime
            found += 1
    return bytes(data), found


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    path, epoch = argv[1], int(argv[2])
    if not olefile.isOleFile(path):
        sys.stderr.write("%s: not an OLE compound file\n" % path)
        return 1
    with olefile.OleFileIO(path, write_mode=True) as package:
        if not package.exists(STREAM_NAME):
            sys.stderr.write("%s: no summary information\n" % path)
            return 1
        stream, found = patched(package.openstream(STREAM_NAME).read(), epoch)
        if found == 0:
            sys.stderr.write("%s: no time in the summary information\n" % path)
            return 1
        package.write_stream(STREAM_NAME, stream)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
