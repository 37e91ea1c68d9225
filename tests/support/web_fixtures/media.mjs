// Fixture media, made once per run with ffmpeg's lavfi sources and shared by every test file
// (made under a temporary name and moved in file by file, so parallel files agree).
//
// Exports:
//   fixtureMedia() -> {dir, mp4, jpg, png, mp3}: a 3 s 160x120 H.264 MP4, a JPG, a PNG and a
//                     1 s MP3, in KANVO_TEST_MEDIA_DIR or a folder below the system's temp folder
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const NAMES = { mp4: "clip.mp4", jpg: "still.jpg", png: "still.png", mp3: "tone.mp3" };

function make(dir) {
  const run = (args) => execFileSync("ffmpeg", ["-loglevel", "error", "-y", ...args], { timeout: 120000 });
  run(["-f", "lavfi", "-i", "testsrc=duration=3:size=160x120:rate=10", "-pix_fmt", "yuv420p", "-c:v", "libx264",
    "-movflags", "+faststart", path.join(dir, NAMES.mp4)]);
  run(["-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", path.join(dir, NAMES.jpg)]);
  run(["-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", path.join(dir, NAMES.png)]);
  run(["-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "libmp3lame", path.join(dir, NAMES.mp3)]);
}

export function fixtureMedia() {
  const dir = process.env.KANVO_TEST_MEDIA_DIR || path.join(os.tmpdir(), `kanvo-web-media-${process.getuid?.() ?? 0}`);
  const files = Object.fromEntries(Object.entries(NAMES).map(([kind, name]) => [kind, path.join(dir, name)]));
  if (!Object.values(files).every((file) => fs.existsSync(file))) {
    // The folder is shared with other fixtures (the window tests add their own files to it), so
    // each file is moved in on its own: a rename over a file another test file made is harmless,
    // theirs is the same.
    fs.mkdirSync(dir, { recursive: true });
    const staging = fs.mkdtempSync(dir + ".part-");
    try {
      make(staging);
      for (const name of Object.values(NAMES)) fs.renameSync(path.join(staging, name), path.join(dir, name));
    } finally {
      fs.rmSync(staging, { recursive: true, force: true });
    }
  }
  return { dir, ...files };
}
