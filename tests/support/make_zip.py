"""Writes a zip holding exactly the entries it is given, names untouched.

Tests use it for zips no well-behaved tool would make: absolute names, ".." steps, files
placed through a symbolic link of the same archive, a NUL inside a name, entries that
overlap, entries whose data holds more than their declared size.

    make_zip.py ZIP ENTRIES_JSON [--overlapping]

ENTRIES_JSON is a list of {"kind": "file"|"folder"|"link", "name": ..., "content": ...,
"mode": ..., "copies": ..., "declared": ...}; a link's content is its target, a file's
content is written "copies" times over (a zip of zeros that unpacks to far more than it
takes), and "declared", when given, is the size the archive states for the entry, whatever
its data holds. A "\u2400" (the symbol for NUL) in a name is stored as a NUL byte. With
--overlapping every entry must be a file, and each entry's compressed data runs on over the
next entry's local header and data, the way a zip bomb lays out its entries, so that the
archive's entries share their bytes.
"""

import json
import stat
import struct
import sys
import zipfile
import zlib

KINDS = {"file": stat.S_IFREG, "folder": stat.S_IFDIR, "link": stat.S_IFLNK}
DOS_TIME, DOS_DATE = (12 << 11), ((2026 - 1980) << 9) | (1 << 5) | 1


def stored_name(entry):
    return entry["name"].replace("\u2400", "\x00")


def content_of(entry):
    return entry.get("content", "").encode("utf-8") * int(entry.get("copies", 1))


def write_plain(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry in entries:
            info = zipfile.ZipInfo(entry["name"], date_time=(2026, 1, 1, 12, 0, 0))
            info.filename = stored_name(entry)  # ZipInfo itself would cut the name at a NUL
            info.create_system = 3  # Unix, so the mode below is read
            info.external_attr = (KINDS[entry["kind"]] | entry.get("mode", 0o644)) << 16
            if entry["kind"] == "folder":
                info.external_attr |= 0x10  # the DOS folder flag as well
            if int(entry.get("copies", 1)) > 1:
                info.compress_type = zipfile.ZIP_DEFLATED  # a repeated content shrinks to little
            archive.writestr(info, content_of(entry))


def local_header(name, crc, compressed, size):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, DOS_TIME, DOS_DATE, crc, compressed, size,
                       len(name), 0) + name


def write_overlapping(path, entries):
    assert all(entry["kind"] == "file" for entry in entries)
    names = [stored_name(entry).encode("utf-8") for entry in entries]

    # From the last entry back: each entry's data is a stored deflate block that quotes the
    # next entry's local header, followed by that entry's own data.
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    data = compressor.compress(entries[-1].get("content", "").encode("utf-8")) + compressor.flush()
    plain = entries[-1].get("content", "").encode("utf-8")
    figures = [None] * len(entries)
    figures[-1] = (zlib.crc32(plain), len(data), len(plain))

    for i in range(len(entries) - 2, -1, -1):
        header = local_header(names[i + 1], *figures[i + 1])
        data = struct.pack("<BHH", 0, len(header), len(header) ^ 0xFFFF) + header + data
        plain = header + plain
        figures[i] = (zlib.crc32(plain), len(data), len(plain))

    body = local_header(names[0], *figures[0]) + data
    offsets = [0]
    for i in range(1, len(entries)):
        offsets.append(offsets[-1] + 30 + len(names[i - 1]) + 5)

    table = b""
    for i, entry in enumerate(entries):
        attributes = (stat.S_IFREG | entry.get("mode", 0o644)) << 16
        table += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 20, 20, 0, 8, DOS_TIME, DOS_DATE,
                             *figures[i], len(names[i]), 0, 0, 0, 0, attributes, offsets[i]) + names[i]

    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(table), len(body), 0)
    with open(path, "wb") as out:
        out.write(body + table + end)


def write_declared(path, entries):
    """Files only, each deflated, with the size its "declared" gives (when present) stated
    in both its local header and the table, so the archive reads as consistent."""
    assert all(entry["kind"] == "file" for entry in entries)
    body, table = b"", b""
    for entry in entries:
        name = stored_name(entry).encode("utf-8")
        plain = content_of(entry)
        compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
        data = compressor.compress(plain) + compressor.flush()
        declared = int(entry.get("declared", len(plain)))
        figures = (zlib.crc32(plain), len(data), declared)
        attributes = (stat.S_IFREG | entry.get("mode", 0o644)) << 16
        table += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 20, 20, 0, 8, DOS_TIME, DOS_DATE,
                             *figures, len(name), 0, 0, 0, 0, attributes, len(body)) + name
        body += local_header(name, *figures) + data
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(table), len(body), 0)
    with open(path, "wb") as out:
        out.write(body + table + end)


def main():
    path, entries = sys.argv[1], json.loads(sys.argv[2])
    if sys.argv[3:] == ["--overlapping"]:
        write_overlapping(path, entries)
    elif any("declared" in entry for entry in entries):
        write_declared(path, entries)
    else:
        write_plain(path, entries)


if __name__ == "__main__":
    main()
