#!/usr/bin/env python3
"""Test helper around Python's zipfile.

  zip_tool.py write OUT.zip   < [{"name": ..., "source": FILE, "method": "stored|deflate|bzip2|lzma"}]
  zip_tool.py dump IN.zip     > [{"name", "create_system", "external_attr", "date_time", "method", "data_hex"}]
"""
import json
import sys
import zipfile

METHODS = {
    "stored": zipfile.ZIP_STORED,
    "deflate": zipfile.ZIP_DEFLATED,
    "bzip2": zipfile.ZIP_BZIP2,
    "lzma": zipfile.ZIP_LZMA,
}


def write(path):
    request = json.load(sys.stdin)
    with zipfile.ZipFile(path, "w") as zf:
        for entry in request:
            info = zipfile.ZipInfo(entry["name"], date_time=(2024, 5, 6, 7, 8, 10))
            info.compress_type = METHODS[entry["method"]]
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            with open(entry["source"], "rb") as src:
                zf.writestr(info, src.read())


def dump(path):
    out = []
    with zipfile.ZipFile(path) as zf:
        if zf.testzip() is not None:
            raise SystemExit("bad CRC in " + path)
        for info in zf.infolist():
            out.append({
                "name": info.filename,
                "create_system": info.create_system,
                "external_attr": info.external_attr,
                "date_time": list(info.date_time),
                "method": info.compress_type,
                "data_hex": zf.read(info).hex(),
            })
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    {"write": write, "dump": dump}[sys.argv[1]](sys.argv[2])
