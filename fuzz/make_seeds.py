#!/usr/bin/env python3
"""Writes the small seed corpora of fuzz/corpus that are made, not copied: ZIP archives with
every method the reader takes, HTTP requests, SRT files, transcripts and JSON documents.
Run from anywhere; it rewrites only the files it names."""
import bz2
import lzma
import os
import struct
import subprocess
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def zip_archive(entries, comment=b"", descriptor=False):
    """entries: (name, data, method, compressed, external_attributes, made_by)."""
    local = b""
    central = b""
    for name, data, method, packed, attributes, made_by in entries:
        name = name.encode()
        crc = zlib.crc32(data) & 0xFFFFFFFF
        flags = 0x0800 | (0x0008 if descriptor else 0)
        offset = len(local)
        header_crc, header_sizes = (0, (0, 0)) if descriptor else (crc, (len(packed), len(data)))
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, flags, method, 0, 0x21, header_crc,
                             header_sizes[0], header_sizes[1], len(name), 0) + name + packed
        if descriptor:
            local += struct.pack("<IIII", 0x08074B50, crc, len(packed), len(data))
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made_by, 63, flags, method, 0, 0x21, crc,
                               len(packed), len(data), len(name), 0, 0, 0, 0, attributes, offset) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(local),
                      len(comment))
    return local + central + end + comment


def raw_deflate(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def zip_lzma(data):
    # ZIP's LZMA: version 9.20, the properties' size, the properties, then the raw stream.
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16}]
    raw = lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)
    props = lzma._encode_filter_properties(filters[0])
    return struct.pack("<BBH", 9, 20, len(props)) + props + raw


def tool(args, data):
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout


def zips():
    text = b"hello hello hello zip reader\n" * 4
    unix_file = (0o100644 << 16)
    unix_link = (0o120777 << 16)
    methods = {
        "stored": (0, text),
        "deflate": (8, raw_deflate(text)),
        # Stored deflate blocks are valid Deflate64 as well.
        "deflate64": (9, raw_deflate(text, 0)),
        "bzip2": (12, bz2.compress(text)),
        "lzma": (14, zip_lzma(text)),
        "zstd": (93, tool(["zstd", "-q", "-c"], text)),
        "xz": (95, tool(["xz", "-c"], text)),
    }
    for label, (method, packed) in methods.items():
        put("zip_read", label + ".zip", zip_archive([("a.txt", text, method, packed, unix_file, 0x0314)]))
    put("zip_read", "descriptor.zip",
        zip_archive([("d/", b"", 0, b"", 0o40755 << 16, 0x0314), ("d/b.txt", text, 8, raw_deflate(text), 0, 0x0014)],
                    comment=b"PK\x05\x06 comment", descriptor=True))
    put("template_zip_import", "cover.zip",
        zip_archive([("cover/", b"", 0, b"", 0o40755 << 16, 0x0314),
                     ("cover/template.json", b'{"name":"c"}', 0, b'{"name":"c"}', unix_file, 0x0314),
                     ("cover/a/../b.png", b"\x89PNG\r\n\x1a\n", 8, raw_deflate(b"\x89PNG\r\n\x1a\n"), unix_file, 0x0314)]))
    put("template_zip_import", "link_and_climb.zip",
        zip_archive([("x/link", b"../../etc", 0, b"../../etc", unix_link, 0x0314),
                     ("../up.txt", b"u", 0, b"u", unix_file, 0x0314),
                     ("C:\\x.txt", b"w", 0, b"w", 0, 0x0014)]))


def requests():
    put("agent_request", "get", b"\x00GET /api/status?x=1 HTTP/1.1\r\nHost: 127.0.0.1:17651\r\n\r\n")
    body = b'{"command":"ping","args":{}}'
    put("agent_request", "post", b"\x05POST /api/invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        b"Content-Length: " + str(len(body)).encode() + b"\r\nAuthorization: Bearer abc\r\n\r\n" + body)
    put("agent_request", "closed_early", b"\x80POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc")
    put("agent_request", "chunked", b"\x01POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n")


def subtitles():
    put("srt_subtitles", "basic.srt", "1\n00:00:01,000 --> 00:00:02,500\n第一行\n第二行\n\n2\n00:00:03.000 --> 00:00:04,000\nTwo\n")
    put("srt_subtitles", "crlf_bom.srt", "\ufeff1\r\n0:0:1 --> 0:0:2,5\r\nA\r\n\r\n\r\n3\r\n99:59:59,999 --> 100:00:00,000\r\nB\r\n")
    put("srt_subtitles", "timestamp", "01:02:03,456")


def transcripts():
    words = ('{"segments":[{"words":[{"idx":0,"text":"一","start":1500,"end":1900},'
             '{"idx":1,"text":"二","start_ms":800,"end_ms":950},{"idx":2,"word":" 三 ","start":2,"end":3}]}]}')
    lines = ('{"lines":[{"line_id":"L1","source_start":1,"source_end":4,"target_start":0,"target_end":3,'
             '"word_indices":[0,1,2],"talking_segments":[{"source_start":1,"source_end":2,"target_start":0,"speed":2},'
             '{"source_start":2.5,"source_end":4,"target_start":1}]}]}')
    put("speech_words", "two_lines", words + "\0" + lines)
    put("speech_words", "no_timeline", words)


def json_documents():
    put("json_round_trip", "mixed.json",
        '{"a":[1,-2,3.5,1e-7,1.5e16,-0.0,18446744073709551615,-9223372036854775808],'
        '"b":{"\\u00e9":"\\ud83d\\ude00","":null,"t":true},"c":"x\\n\\t\\"\\\\/"}')
    put("json_round_trip", "nested.json", "[[[[{\"k\":[[]]}]]]]")
    put("json_round_trip", "duplicates.json", '{"k":1,"k":2,"z":{"y":[0.1,12.0]}}')


def preset_stores():
    put("preset_store", "store.json",
        '{"preset_virtual_store":[{"type":0,"value":[{"id":"c1","name":"我的","type":0},{"id":"p1","name":"P","type":1},'
        '{"id":"c2","name":"Sub","type":0}]},{"type":1,"value":[{"child_id":"p1","parent_id":"c2"},'
        '{"child_id":"c2","parent_id":"c1"},{"child_id":"c1","parent_id":""},7]},{"type":0.0,"value":[]},"x"],"v":1}')
    put("preset_store", "cycle.json",
        '{"preset_virtual_store":[{"type":1,"value":[{"child_id":"a","parent_id":"b"},{"child_id":"b","parent_id":"a"}]},'
        '{"type":0,"value":[{"id":"a","name":"A","type":0},{"id":"b","type":0},{"id":"a","name":"again","type":2}]}]}')


if __name__ == "__main__":
    preset_stores()
    zips()
    requests()
    subtitles()
    transcripts()
    json_documents()
