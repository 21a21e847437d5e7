"""Writes a zip holding exactly the entries it is given, names untouched.

Tests use it for zips no well-behaved tool would make: absolute names, ".." steps, files
placed through a symbolic link of the same archive.

    make_zip.py ZIP ENTRIES_JSON

ENTRIES_JSON is a list of {"kind": "file"|"folder"|"link", "name": ..., "content": ...,
"mode": ...}; a link's content is its target.
"""

import json
import stat
import sys
import zipfile

KINDS = {"file": stat.S_IFREG, "folder": stat.S_IFDIR, "link": stat.S_IFLNK}


def main():
    path, entries = sys.argv[1], json.loads(sys.argv[2])
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry in entries:
            info = zipfile.ZipInfo(entry["name"], date_time=(2026, 1, 1, 12, 0, 0))
            info.create_system = 3  # Unix, so the mode below is read
            info.external_attr = (KINDS[entry["kind"]] | entry.get("mode", 0o644)) << 16
            if entry["kind"] == "folder":
                info.external_attr |= 0x10  # the DOS folder flag as well
            archive.writestr(info, entry.get("content", "").encode("utf-8"))


if __name__ == "__main__":
    main()
