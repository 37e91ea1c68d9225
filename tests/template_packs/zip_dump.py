#!/usr/bin/env python3
"""Lists a ZIP with Python's zipfile, for checks independent of our own reader.

  zip_dump.py ARCHIVE  > {"zip64_end": bool, "entries": [{"name", "method", "external_attr",
                           "date_time", "flag_bits", "extra_hex", "create_system",
                           "is_dir", "sha256"}]}
"""
import hashlib
import json
import sys
import zipfile


def main(path):
    with open(path, "rb") as raw:
        data = raw.read()
    entries = []
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            entries.append({
                "name": info.filename,
                "method": info.compress_type,
                "external_attr": info.external_attr,
                "date_time": list(info.date_time),
                "flag_bits": info.flag_bits,
                "extra_hex": info.extra.hex(),
                "create_system": info.create_system,
                "is_dir": info.is_dir(),
                "sha256": hashlib.sha256(archive.read(info)).hexdigest(),
            })
    print(json.dumps({"zip64_end": b"PK\x06\x06" in data, "entries": entries}))


if __name__ == "__main__":
    main(sys.argv[1])
