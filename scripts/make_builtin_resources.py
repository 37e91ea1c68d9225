#!/usr/bin/env python3
"""Writes the built-in resource packages shipped under resources/ at the repository root.

The music package (resources/bgm-presets/Kanvo默认音乐V1) and the packaging package
(resources/packaging-presets/Kanvo默认包装V1) are samples made here: small JianyingPro-style
drafts whose ids all start with "kanvo-sample-", so that nothing in them can be mistaken for the
editor's own resources. Run it from anywhere; the outputs are committed.
"""
import json
import struct
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RESOURCES = ROOT / "resources"


def segment(segment_id, material_id, start, duration, volume=1.0, extra=()):
    return {
        "id": segment_id,
        "material_id": material_id,
        "extra_material_refs": list(extra),
        "volume": volume,
        "target_timerange": {"start": start, "duration": duration},
    }


def music_draft():
    songs = [
        ("kanvo-sample-music-1", "Kanvo 样例音乐 轻快", 30_000_000),
        ("kanvo-sample-music-2", "Kanvo 样例音乐 舒缓", 45_000_000),
        ("kanvo-sample-music-3", "Kanvo 样例音乐 律动", 60_000_000),
    ]
    audios = []
    segments = []
    start = 0
    for index, (sample_id, name, duration) in enumerate(songs, start=1):
        audios.append({
            "id": f"{sample_id}-material",
            "type": "music",
            "name": name,
            "path": f"##_draftpath_placeholder_##/{sample_id}.mp3",
            "resource_id": f"{sample_id}-resource",
            "music_id": f"{sample_id}-id",
            "duration": duration,
        })
        segments.append(segment(f"kanvo-sample-music-segment-{index}", f"{sample_id}-material", start, duration))
        start += duration
    return {
        "id": "kanvo-sample-music-draft",
        "duration": start,
        "materials": {"audios": audios, "drafts": []},
        "tracks": [{"id": "kanvo-sample-music-track", "type": "audio", "segments": segments}],
    }


def packaging_draft():
    text_id = "kanvo-sample-text-material"
    materials = {
        "audios": [{
            "id": "kanvo-sample-sound-material", "type": "sound", "name": "Kanvo 样例音效 叮",
            "resource_id": "kanvo-sample-sound-resource", "effect_id": "kanvo-sample-sound-effect",
            "duration": 800_000,
        }],
        "stickers": [{
            "id": "kanvo-sample-sticker-material", "name": "Kanvo 样例贴纸 星星",
            "resource_id": "kanvo-sample-sticker-resource", "duration": 3_000_000,
        }],
        "video_effects": [{
            "id": "kanvo-sample-effect-material", "name": "Kanvo 样例特效 闪光",
            "resource_id": "kanvo-sample-effect-resource", "effect_id": "kanvo-sample-effect-id",
            "duration": 2_000_000,
        }],
        "text_templates": [{
            "id": "kanvo-sample-flower-text-material", "name": "Kanvo 样例花字 标题",
            "resource_id": "kanvo-sample-flower-text-resource", "effect_id": "kanvo-sample-flower-text-effect",
            "text_info_resources": [{"text_material_id": text_id}],
            "duration": 3_000_000,
        }],
        "transitions": [{
            "id": "kanvo-sample-transition-material", "name": "Kanvo 样例转场 叠化",
            "resource_id": "kanvo-sample-transition-resource", "effect_id": "kanvo-sample-transition-effect",
            "duration": 500_000,
        }],
        "texts": [{"id": text_id, "content": json.dumps({"text": "Kanvo"}, ensure_ascii=False)}],
        "drafts": [],
    }
    tracks = [
        {"id": "kanvo-sample-video-track", "type": "video", "segments": [
            segment("kanvo-sample-video-segment-1", "kanvo-sample-video-material", 0, 3_000_000,
                    extra=["kanvo-sample-transition-material"]),
        ]},
        {"id": "kanvo-sample-audio-track", "type": "audio", "segments": [
            segment("kanvo-sample-sound-segment", "kanvo-sample-sound-material", 0, 800_000, volume=0.8),
        ]},
        {"id": "kanvo-sample-sticker-track", "type": "sticker", "segments": [
            segment("kanvo-sample-sticker-segment", "kanvo-sample-sticker-material", 0, 3_000_000),
        ]},
        {"id": "kanvo-sample-effect-track", "type": "effect", "segments": [
            segment("kanvo-sample-effect-segment", "kanvo-sample-effect-material", 0, 2_000_000),
        ]},
        {"id": "kanvo-sample-text-track", "type": "text", "segments": [
            segment("kanvo-sample-flower-text-segment", text_id, 0, 3_000_000,
                    extra=["kanvo-sample-flower-text-material"]),
        ]},
    ]
    return {"id": "kanvo-sample-packaging-draft", "duration": 3_000_000, "materials": materials, "tracks": tracks}


def png(width, height, rgb):
    """A plain one-colour PNG."""
    row = b"\x00" + bytes(rgb) * width
    raw = row * height

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    path.write_bytes(data)


def draft_text(draft):
    return json.dumps(draft, ensure_ascii=False, indent=2) + "\n"


def main():
    music = RESOURCES / "bgm-presets" / "Kanvo默认音乐V1"
    write(music / "preset_draft" / "draft_content.json", draft_text(music_draft()))
    packaging = RESOURCES / "packaging-presets" / "Kanvo默认包装V1"
    write(packaging / "preset_draft" / "draft_content.json", draft_text(packaging_draft()))
    write(packaging / "cover.png", png(16, 9, (64, 96, 160)))


if __name__ == "__main__":
    main()
