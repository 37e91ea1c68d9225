#!/usr/bin/env python3
"""Writes resources/builtin-presets/: the built-in preset set shipped with the application.

Three presets of our own, each a JianyingPro combination preset folder: preset_draft with
draft_content.json, the manifest "<slug>.json" and a drawn cover "<slug>.png"; and
builtin-index.json with display data for every folder. The output is deterministic, so the
committed files change only when this script does. Run it from anywhere:

    python3 scripts/make_builtin_presets.py
"""

import json
import shutil
import struct
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "resources" / "builtin-presets"

SECOND = 1_000_000  # drafts count in microseconds

PRESETS = [
    {
        "slug": "subtitle-clean-white",
        "id": "4E0C7A52-8F1B-4C3D-9A6E-1B2C3D4E5F01",
        "name": "清爽白字幕",
        "category": "字幕",
        "tags": ["字幕", "简洁", "竖屏"],
        "orientation": "portrait",
        "sort_order": 1,
        "size": (1080, 1920),
        "font": "思源黑体",
        "color": [1.0, 1.0, 1.0],
        "y": -0.62,
        "texts": ["今天带你看看城市的清晨", "一杯咖啡开启好心情", "记得关注我"],
        "cover": ((40, 60, 90), (200, 210, 230), (255, 255, 255)),
    },
    {
        "slug": "subtitle-bold-yellow",
        "id": "4E0C7A52-8F1B-4C3D-9A6E-1B2C3D4E5F02",
        "name": "醒目黄字幕",
        "category": "字幕",
        "tags": ["字幕", "醒目", "竖屏"],
        "orientation": "portrait",
        "sort_order": 2,
        "size": (1080, 1920),
        "font": "站酷快乐体",
        "color": [1.0, 0.85, 0.1],
        "y": -0.55,
        "texts": ["三个小技巧", "让你的视频更好看"],
        "cover": ((30, 30, 30), (90, 80, 40), (255, 216, 26)),
    },
    {
        "slug": "title-landscape-cinema",
        "id": "4E0C7A52-8F1B-4C3D-9A6E-1B2C3D4E5F03",
        "name": "电影感标题",
        "category": "标题",
        "tags": ["标题", "电影感", "横屏"],
        "orientation": "landscape",
        "sort_order": 3,
        "size": (1920, 1080),
        "font": "思源宋体",
        "color": [0.95, 0.92, 0.85],
        "y": 0.05,
        "texts": ["第一章", "远方的来信", "未完待续"],
        "cover": ((10, 12, 20), (60, 50, 40), (242, 235, 217)),
    },
]


def text_material(index, preset, text):
    content = {
        "text": text,
        "styles": [
            {
                "fill": {"content": {"solid": {"color": preset["color"]}}},
                "font": {"id": "", "path": ""},
                "range": [0, len(text)],
                "size": 8.0 if preset["orientation"] == "portrait" else 10.0,
            }
        ],
    }
    return {
        "id": f"{preset['slug']}-text-{index + 1}",
        "type": "subtitle" if preset["orientation"] == "portrait" else "text",
        "content": json.dumps(content, ensure_ascii=False, separators=(",", ":")),
        "font_title": preset["font"],
        "font_name": preset["font"],
        "font_size": 8.0,
        "text_color": "#{:02X}{:02X}{:02X}".format(*[round(c * 255) for c in preset["color"]]),
        "alignment": 1,
        "line_max_width": 0.82,
    }


def draft(preset):
    width, height = preset["size"]
    materials = [text_material(i, preset, t) for i, t in enumerate(preset["texts"])]
    segment_length = 2 * SECOND
    segments = []
    for i, material in enumerate(materials):
        segments.append(
            {
                "id": f"{preset['slug']}-segment-{i + 1}",
                "material_id": material["id"],
                "extra_material_refs": [],
                "target_timerange": {"start": i * segment_length, "duration": segment_length},
                "clip": {
                    "alpha": 1.0,
                    "rotation": 0.0,
                    "scale": {"x": 1.0, "y": 1.0},
                    "transform": {"x": 0.0, "y": preset["y"]},
                },
            }
        )
    return {
        "canvas_config": {"width": width, "height": height, "ratio": "original"},
        "duration": len(materials) * segment_length,
        "materials": {
            "texts": materials,
            "videos": [],
            "audios": [],
            "stickers": [],
            "effects": [],
            "material_animations": [],
        },
        "tracks": [{"id": f"{preset['slug']}-track-1", "type": "text", "name": "", "segments": segments}],
    }


def manifest(preset):
    width, height = preset["size"]
    return {
        "id": preset["id"],
        "name": preset["name"],
        "width": width,
        "height": height,
        "rough_cut_duration": len(preset["texts"]) * 2000,
    }


def png(width, height, pixel):
    """A truecolour PNG; pixel(x, y) gives (r, g, b)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")


def cover(preset):
    top, bottom, ink = preset["cover"]
    landscape = preset["orientation"] == "landscape"
    width, height = (320, 180) if landscape else (180, 320)
    lines = len(preset["texts"])
    # Bars stand for the text lines, where the preset places them.
    centre = int(height * (0.5 - preset["y"] / 2))
    bar_height = max(6, height // 30)
    gap = bar_height
    first = centre - (lines * bar_height + (lines - 1) * gap) // 2

    def pixel(x, y):
        for line in range(lines):
            start = first + line * (bar_height + gap)
            half = int(width * (0.36 - 0.06 * line))
            if start <= y < start + bar_height and abs(x - width // 2) <= half:
                return ink
        t = y / (height - 1)
        return tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))

    return png(width, height, pixel)


def write_json(path, value):
    path.write_text(json.dumps(value, ensure_ascii=False, indent=2) + "\n", encoding="utf-8")


def main():
    if OUT.exists():
        shutil.rmtree(OUT)
    OUT.mkdir(parents=True)
    for preset in PRESETS:
        folder = OUT / preset["slug"]
        (folder / "preset_draft").mkdir(parents=True)
        write_json(folder / "preset_draft" / "draft_content.json", draft(preset))
        write_json(folder / f"{preset['slug']}.json", manifest(preset))
        (folder / f"{preset['slug']}.png").write_bytes(cover(preset))
    index = {
        "presets": [
            {key: preset[key] for key in ("slug", "name", "category", "tags", "orientation", "sort_order")}
            for preset in PRESETS
        ]
    }
    write_json(OUT / "builtin-index.json", index)


if __name__ == "__main__":
    main()
