"""Materials for the drag-out checks of the real window: an image whose file is reached through a
link and that has a JPEG thumbnail, and a video without one. The application makes the database;
the rows go in as the analysis skill writes them. Also the page element that starts a drag the
way the material screen does: once the pressed pointer has moved 6 px."""
import json
import os
import sqlite3
import subprocess
import time

ONE_PIXEL_PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360f8ffff3f0005fe02fea7d6a4e400"
    "00000049454e44ae426082")

BUSY = "正在拖动素材，请先完成或取消当前拖动。"


def make_drag_materials(d, env, video):
    data = os.path.join(env["LOCALAPPDATA"], "com.molan.tevani")
    made = d.settle("window.__kanvoTest.invoke('get_sucai_thumbnails', {materialIds: []})")
    assert made["ok"], made
    library = os.path.join(data, "sucai", "libraries", "drag")
    os.makedirs(library, exist_ok=True)
    photo = os.path.join(library, "photo.png")
    with open(photo, "wb") as f:
        f.write(ONE_PIXEL_PNG)
    alias = os.path.join(library, "alias.png")
    if not os.path.lexists(alias):
        os.symlink(photo, alias)
    still = os.path.join(data, "sucai", "thumbnails", "photo.jpg")
    os.makedirs(os.path.dirname(still), exist_ok=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=teal:s=96x64",
                    "-frames:v", "1", still], check=True, timeout=120)
    info = os.stat(photo)
    db = sqlite3.connect(os.path.join(data, "sucai", "kanvo-sucai.db"), timeout=10)
    with db:
        db.execute("INSERT OR REPLACE INTO libraries (id, name, root_path, created_at, updated_at) "
                   "VALUES ('lib_drag', '拖动', ?, 1, 1)", (library,))
        db.execute("INSERT OR REPLACE INTO materials (id, library_id, path, relative_path, file_name, type, "
                   "analysis_status, created_at, updated_at) VALUES "
                   "('m_photo', 'lib_drag', '', 'alias.png', 'alias.png', 'image', 'completed', 1, 1), "
                   "('m_video', 'lib_drag', ?, '', 'clip.mp4', 'video', 'completed', 1, 1)", (video,))
        db.execute("INSERT OR REPLACE INTO material_thumbnails (material_id, source_fingerprint, path, updated_at) "
                   "VALUES ('m_photo', ?, ?, 1)", (f"v1:{info.st_size}:{info.st_mtime_ns}", still))
    db.close()
    return {"photo": os.path.realpath(photo), "video": os.path.realpath(video)}


def file_uri(path):
    from pathlib import Path
    return Path(path).as_uri()


# A block on the page that asks for the drag once the pressed pointer has moved 6 px; the
# command's outcome lands in window.__dragOutcome.
PROBE = """
const id = arguments[0];
let el = document.getElementById('drag-probe');
if (!el) {
  el = document.createElement('div');
  el.id = 'drag-probe';
  el.style.cssText = 'position:fixed;left:40px;top:160px;width:160px;height:80px;background:#00c1cd;z-index:9999';
  document.body.appendChild(el);
  el.addEventListener('pointerdown', (e) => { el.__start = {x: e.clientX, y: e.clientY}; el.__fired = false; });
  el.addEventListener('pointerup', () => { el.__start = null; });
  el.addEventListener('pointermove', (e) => {
    if (!el.__start || el.__fired || !(e.buttons & 1)) return;
    if (Math.hypot(e.clientX - el.__start.x, e.clientY - el.__start.y) < 6) return;
    el.__fired = true;
    window.__dragOutcome = null;
    window.__kanvoTest.invoke('start_sucai_material_drag', {materialId: el.dataset.material}).then(
      (value) => { window.__dragOutcome = {ok: true, value}; },
      (error) => { window.__dragOutcome = {ok: false, error: String(error)}; });
  });
}
el.dataset.material = id;
window.__dragOutcome = null;
const r = el.getBoundingClientRect();
return {left: r.left, top: r.top, width: r.width, height: r.height};
"""


def place_probe(d, material_id):
    return d.script(PROBE, material_id)


def start_drag_without_pointer(d, material_id):
    d.script("window.__dragOutcome = null;"
             "window.__kanvoTest.invoke('start_sucai_material_drag', {materialId: arguments[0]}).then("
             "(value) => { window.__dragOutcome = {ok: true, value}; },"
             "(error) => { window.__dragOutcome = {ok: false, error: String(error)}; });", material_id)


def file_drag(d):
    state = d.settle("window.__kanvoTest.shellOp('test.file_drag')")
    assert state["ok"], state
    return state["value"]


def wait_file_drag(d, wait, what="a drag from the window"):
    deadline = time.monotonic() + wait
    state = None
    while time.monotonic() < deadline:
        state = file_drag(d)
        if state.get("active"):
            return state
        outcome = d.script("return window.__dragOutcome;")
        if outcome:
            raise AssertionError(f"the drag command answered before any drag: {outcome!r}")
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}; last {state!r}")


def drag_outcome(d, wait):
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline:
        outcome = d.script("return window.__dragOutcome;")
        if outcome:
            return outcome
        time.sleep(0.05)
    raise AssertionError("the drag command never answered")


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def dumps(value):
    return json.dumps(value, ensure_ascii=False)
