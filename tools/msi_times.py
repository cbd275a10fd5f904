#!/usr/bin/env python3
"""Sets the times in a Windows Installer package's summary information to EPOCH.

    msi_times.py PACKAGE EPOCH

wixl records the time of the build as the package's creation and last-saved time,
which would make every build of one commit differ. The summary information is a
property set in the stream "\\x05SummaryInformation" of the package, an OLE compound
file; the FILETIME values of its time properties are overwritten in place, so that
nothing else in the file moves. Prints nothing; exits 1 when the package has no such
stream or property.
"""
import struct
import sys

# Property identifiers of the summary information that hold times.
TIME_PROPERTIES = (11, 12, 13)  # last printed, created, last saved
VT_FILETIME = 64
FILETIME_EPOCH_OFFSET = 11644473600  # seconds from 1601-01-01 to 1970-01-01
END_OF_CHAIN = 0xFFFFFFFE
STREAM_NAME = "\x05SummaryInformation"


class CompoundFile:
    def __init__(self, data):
        if data[:8] != bytes.fromhex("d0cf11e0a1b11ae1"):
            raise ValueError("not an OLE compound file")
        self.data = data
        self.sector_size = 1 << struct.unpack_from("<H", data, 0x1E)[0]
        self.mini_size = 1 << struct.unpack_from("<H", data, 0x20)[0]
        self.mini_cutoff = struct.unpack_from("<I", data, 0x38)[0]
        fat_sectors = self._difat()
        per_sector = self.sector_size // 4
        self.fat = []
        for sector in fat_sectors:
            self.fat.extend(struct.unpack_from("<%dI" % per_sector, data, self._offset(sector)))
        mini_fat_start = struct.unpack_from("<I", data, 0x3C)[0]
        self.mini_fat = []
        for sector in self._chain(mini_fat_start):
            self.mini_fat.extend(struct.unpack_from("<%dI" % per_sector, data, self._offset(sector)))
        self.entries = self._directory(struct.unpack_from("<I", data, 0x30)[0])
        root = self.entries[0]
        self.mini_stream = self._chain(root[1])

    def _offset(self, sector):
        return (sector + 1) * self.sector_size

    def _difat(self):
        count = struct.unpack_from("<I", self.data, 0x2C)[0]
        sectors = [s for s in struct.unpack_from("<109I", self.data, 0x4C)]
        next_difat = struct.unpack_from("<I", self.data, 0x44)[0]
        per_sector = self.sector_size // 4
        while next_difat < END_OF_CHAIN:
            values = struct.unpack_from("<%dI" % per_sector, self.data, self._offset(next_difat))
            sectors.extend(values[:-1])
            next_difat = values[-1]
        return sectors[:count]

    def _chain(self, start, table=None):
        table = self.fat if table is None else table
        chain = []
        while start < END_OF_CHAIN:
            if len(chain) > len(table):
                raise ValueError("a sector chain loops")
            chain.append(start)
            start = table[start]
        return chain

    def _directory(self, start):
        entries = []
        for sector in self._chain(start):
            base = self._offset(sector)
            for i in range(self.sector_size // 128):
                raw = self.data[base + i * 128:base + (i + 1) * 128]
                name_bytes = struct.unpack_from("<H", raw, 64)[0]
                name = raw[:max(name_bytes - 2, 0)].decode("utf-16-le", "replace")
                start_sector, size = struct.unpack_from("<IQ", raw, 116)
                entries.append((name, start_sector, size & 0xFFFFFFFF))
        return entries

    def stream_offsets(self, name):
        """The file offset of every byte of the stream `name`, in order."""
        for entry_name, start, size in self.entries:
            if entry_name != name:
                continue
            offsets = []
            if size < self.mini_cutoff:
                for mini in self._chain(start, self.mini_fat):
                    at = mini * self.mini_size
                    sector = self.mini_stream[at // self.sector_size]
                    base = self._offset(sector) + at % self.sector_size
                    offsets.extend(range(base, base + self.mini_size))
            else:
                for sector in self._chain(start):
                    base = self._offset(sector)
                    offsets.extend(range(base, base + self.sector_size))
            return offsets[:size]
        return None


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    path, epoch = argv[1], int(argv[2])
    with open(path, "rb") as package:
        data = bytearray(package.read())
    offsets = CompoundFile(bytes(data)).stream_offsets(STREAM_NAME)
    if offsets is None:
        sys.stderr.write("%s: no summary information\n" % path)
        return 1
    stream = bytes(data[o] for o in offsets)
    section = struct.unpack_from("<I", stream, 44)[0]
    count = struct.unpack_from("<I", stream, section + 4)[0]
    filetime = struct.pack("<Q", (epoch + FILETIME_EPOCH_OFFSET) * 10**7)
    patched = 0
    for i in range(count):
        prop, value = struct.unpack_from("<II", stream, section + 8 + 8 * i)
        at = section + value
        if prop in TIME_PROPERTIES and struct.unpack_from("<I", stream, at)[0] == VT_FILETIME:
            for k, byte in enumerate(filetime):
                data[offsets[at + 4 + k]] = byte
            patched += 1
    if patched == 0:
        sys.stderr.write("%s: no time in the summary information\n" % path)
        return 1
    with open(path, "wb") as package:
        package.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
