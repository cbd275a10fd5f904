#!/usr/bin/env python3
"""Writes a zip archive whose bytes depend only on the files, their names and EPOCH.

    package_zip.py ARCHIVE EPOCH FOLDER NAME...

The entries are the files NAME (paths relative to FOLDER, with forward slashes) in
the order given, each dated EPOCH
(seconds since 1970, UTC: the commit's time) and with fixed permissions; no entry
carries the extra fields in which zip tools record times, uids and gids.
"""
import os
import sys
import time
import zipfile

# The earliest date a zip entry can hold.
ZIP_EPOCH = 315532800  # 1980-01-01 00:00:00 UTC


def main(argv):
    if len(argv) < 5:
        sys.stderr.write(__doc__)
        return 2
    archive, epoch, folder, names = argv[1], int(argv[2]), argv[3], argv[4:]
    # UTC, so that the builder's time zone cannot change the bytes.
    date = time.gmtime(max(epoch, ZIP_EPOCH))[:6]
    partial = archive + ".partial"
    with zipfile.ZipFile(partial, "w") as zip_file:
        for name in names:
            path = os.path.join(folder, name)
            entry = zipfile.ZipInfo(name, date_time=date)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 3  # Unix, so that the permissions below are read
            mode = 0o755 if path.endswith(".exe") else 0o644
            entry.external_attr = (0o100000 | mode) << 16
            with open(path, "rb") as source:
                zip_file.writestr(entry, source.read(), compresslevel=9)
    os.replace(partial, archive)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
