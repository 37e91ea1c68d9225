#!/usr/bin/env python3
"""Writes the built-in resource packages shipped under resources/ at the repository root, and
the sample cover templates of the development agent kit (kanvo-agent-kit/cover-templates).

The music package (resources/bgm-presets/Kanvo默认音乐V1) and the packaging package
(resources/packaging-presets/Kanvo默认包装V1) are samples made here: small JianyingPro-style
drafts whose ids all start with "kanvo-sample-", so that nothing in them can be mistaken for the
editor's own resources. The two cover templates (one title line; a title and a subtitle over a
canvas colour) are made the same way, each with a preview picture. A real agent kit brings its
own covers. Run it from anywhere; the outputs are committed.
"""
import json
import struct
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RESOURCES = ROOT / "resources"
COVERS = ROOT / "kanvo-agent-kit" / "cover-templates"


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


def cover_text(material_id, words, size, rgb):
    style = {
        "text": words,
        "styles": [{
            "fill": {"content": {"solid": {"color": [c / 255 for c in rgb]}}},
            "range": [0, len(words)],
            "size": size,
        }],
    }
    return {"id": material_id, "type": "text", "content": json.dumps(style, ensure_ascii=False)}


def text_segment(segment_id, material_id, y):
    placed = segment(segment_id, material_id, 0, 5_000_000)
    placed["clip"] = {"transform": {"x": 0.0, "y": y}, "scale": {"x": 1.0, "y": 1.0}}
    return placed


def cover_draft(draft_id, lines, canvas_colour=None):
    """One text track; each line is (material id, words, size, colour, y)."""
    texts = [cover_text(mid, words, size, rgb) for mid, words, size, rgb, _ in lines]
    segments = [text_segment(f"{mid}-segment", mid, y) for mid, _, _, _, y in lines]
    materials = {"texts": texts, "canvases": [], "videos": [], "drafts": []}
    if canvas_colour is not None:
        materials["canvases"].append({"id": f"{draft_id}-canvas", "type": "canvas_color", "color": canvas_colour})
    return {
        "id": draft_id,
        "duration": 5_000_000,
        "canvas_config": {"width": 1920, "height": 1080, "ratio": "16:9"},
        "materials": materials,
        "tracks": [{"id": f"{draft_id}-text-track", "type": "text", "segments": segments}],
    }


def cover_templates():
    title = cover_draft("kanvo-sample-cover-title", [
        ("kanvo-sample-cover-title-text", "这里是封面标题", 15.0, (255, 255, 255), 0.0),
    ])
    subtitle = cover_draft("kanvo-sample-cover-subtitle", [
        ("kanvo-sample-cover-subtitle-title", "主标题文字", 15.0, (255, 214, 64), 0.25),
        ("kanvo-sample-cover-subtitle-line", "副标题 一句话说明", 8.0, (255, 255, 255), -0.2),
    ], canvas_colour="#1E2A44")
    return [
        ("Kanvo样例-单行标题", title, png(32, 18, (40, 40, 40))),
        ("Kanvo样例-标题副标题", subtitle, png(32, 18, (30, 42, 68))),
    ]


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
    for name, draft, preview in cover_templates():
        write(COVERS / name / "preset_draft" / "draft_content.json", draft_text(draft))
        write(COVERS / name / "preview.png", preview)


if __name__ == "__main__":
    main()
