#!/usr/bin/env python3
"""Smoke test of the real application: a private Xvfb screen, WebKitWebDriver driving the
window's web view, and checks of the window, the page, the command transport, events, the
content-security policy, the opener and closing the window. Every wait is for an event, bounded."""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.request

from drag_fixture import (BUSY, drag_outcome, file_uri, is_int, make_drag_materials, place_probe,
                          start_drag_without_pointer, wait_file_drag)

WAIT = 60.0  # generous bound for anything the page or the window has to do


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_xvfb(env):
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    os.close(write_fd)
    number = b""
    deadline = time.monotonic() + WAIT
    with os.fdopen(read_fd, "rb") as reader:
        while time.monotonic() < deadline and not number.endswith(b"\n"):
            chunk = reader.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        proc.kill()
        raise RuntimeError("Xvfb did not report a display")
    return proc, ":" + number.decode().strip()


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=WAIT + 30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"null")["value"]
        except urllib.error.HTTPError as error:
            raise RuntimeError(f"{method} {path}: {error.code} {error.read()[:500]!r}") from None

    def wait_ready(self):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            try:
                if self.request("GET", "/status", timeout=5).get("ready"):
                    return
            except (OSError, RuntimeError):
                pass
            time.sleep(0.1)
        raise RuntimeError("WebKitWebDriver did not become ready")

    def start(self, app):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": app, "args": ["--automation"]}}}}
        value = self.request("POST", "/session", caps)
        self.session = value["sessionId"]
        self.request("POST", f"/session/{self.session}/timeouts", {"script": int(WAIT * 1000)})

    def script(self, source, *args):
        return self.request("POST", f"/session/{self.session}/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        return self.request("POST", f"/session/{self.session}/execute/async", {"script": source, "args": list(args)})

    def settle(self, promise_source, *args):
        """Runs an expression that yields a promise and returns {ok, value|error} once it settles."""
        return self.async_script(
            "const done = arguments[arguments.length - 1];"
            f"Promise.resolve().then(() => ({promise_source}))"
            ".then(value => done({ok: true, value}), error => done({ok: false, error: String(error)}));", *args)

    def wait_for(self, what, source, *args):
        deadline = time.monotonic() + WAIT
        last = None
        while time.monotonic() < deadline:
            last = self.script(source, *args)
            if last:
                return last
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for {what}; last value {last!r}")

    def quit(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=30)
            except (OSError, RuntimeError):
                pass


def window_state(d):
    state = d.settle("window.__kanvoTest.shellOp('test.window_state')")
    assert state["ok"], state
    return state["value"]


def wait_window(d, what, predicate):
    deadline = time.monotonic() + WAIT
    state = None
    while time.monotonic() < deadline:
        state = window_state(d)
        if predicate(state):
            return state
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}; window {state!r}")


def check_start_page(d, artifacts):
    labels = d.wait_for("the application frame",
                        "const nav = document.querySelector('nav[aria-label=\"主导航\"]');"
                        "return nav && [...nav.querySelectorAll('button')].map(b => b.getAttribute('aria-label'));")
    assert labels == ["首页", "AI 剪辑", "爆款模板", "素材库", "在线预设", "本地预设", "设置"], labels
    d.wait_for("the agent API context poll", "const f = window.__kanvoTest.frame(); return f && f.agentContext !== null;")
    # WebKitGTK's WebDriver screenshot never returns under Xvfb; the shell reads the window itself.
    os.makedirs(artifacts, exist_ok=True)
    target = os.path.join(artifacts, "start-page.png")
    if os.path.exists(target):
        os.remove(target)
    saved = d.settle("window.__kanvoTest.shellOp('test.screenshot', {path: arguments[0]})", target)
    assert saved["ok"], saved
    with open(target, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n", "screenshot is not a PNG"


def check_window(d):
    state = wait_window(d, "the window at its start size", lambda s: (s["width"], s["height"]) == (660, 655))
    assert state["title"] == "墨岚Kanvo", state
    assert state["visible"] and state["decorated"] and state["resizable"], state
    # Shrinking stops at the minimum size.
    assert d.settle("window.__kanvoTest.shellOp('window.set_size', {width: 100, height: 100})")["ok"]
    wait_window(d, "the minimum size", lambda s: (s["width"], s["height"]) == (420, 655))
    assert d.settle("window.__kanvoTest.shellOp('window.set_size', {width: 660, height: 655})")["ok"]
    wait_window(d, "the start size again", lambda s: (s["width"], s["height"]) == (660, 655))


def check_agent_api_health():
    """The set-up step starts the agent API on its fixed port; only this test binds it."""
    expected = b'{"ok":true,"port":17651,"service":"velarino-agent-api"}'
    deadline = time.monotonic() + WAIT
    last = None
    while time.monotonic() < deadline:
        try:
            with urllib.request.urlopen("http://127.0.0.1:17651/health", timeout=5) as resp:
                body = resp.read()
                assert resp.status == 200, resp.status
                assert body == expected and len(body) == 55, body
                assert resp.headers["Access-Control-Allow-Origin"] == "http://127.0.0.1:17651", resp.headers
                return
        except (OSError, urllib.error.URLError) as error:
            last = error
            time.sleep(0.1)
    raise AssertionError(f"the agent API did not answer /health: {last!r}")


def check_material_picker(d, video):
    """A picker request on the agent API waits for its dialog on the window's loop; the window
    goes on answering meanwhile, and the automation answer reaches the request."""
    outcome = {}

    def pick():
        req = urllib.request.Request("http://127.0.0.1:17651/ai-editing/workbench/api/pick-material-file",
                                     data=b"ignored", method="POST")
        try:
            with urllib.request.urlopen(req, timeout=WAIT) as resp:
                outcome["status"] = resp.status
                outcome["body"] = json.loads(resp.read())
        except Exception as error:  # reported by the assertions below
            outcome["error"] = repr(error)

    worker = threading.Thread(target=pick, daemon=True)
    worker.start()
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        waiting = d.settle("window.__kanvoTest.shellOp('test.dialog_waiters')")
        if waiting.get("value", 0) >= 1:
            break
        time.sleep(0.1)
    else:
        raise AssertionError(f"the picker's dialog never opened: {outcome!r}")
    # The window still serves the page while the request waits.
    echoed = d.settle("window.__kanvoTest.shellOp('window.inner_size')")
    assert echoed["ok"], echoed
    assert worker.is_alive(), outcome
    assert d.settle("window.__kanvoTest.shellOp('test.dialog_answer', {answer: arguments[0]})", video)["ok"]
    worker.join(WAIT)
    assert outcome.get("status") == 200, outcome
    body = outcome["body"]
    assert body == {"ok": True, "cancelled": False, "path": video, "file_name": os.path.basename(video),
                    "asset_type": "video"}, body


def check_commands(d):
    unknown = d.settle("window.__kanvoTest.invoke('no_such_command', {})")
    assert unknown == {"ok": False, "error": "Command no_such_command not found"}, unknown
    refused = d.settle("window.__kanvoTest.shellOp('window.set_title', {title: 'x'})")
    assert not refused["ok"] and "not allowed" in refused["error"], refused
    answered = d.settle("window.__kanvoTest.invoke('load_client_settings', {})")
    assert answered["ok"] and isinstance(answered["value"], dict), answered


def check_worker_event(d):
    marker = f"from-worker-{time.monotonic_ns()}"
    payload = {"download_id": marker, "label": "下载 FFmpeg 运行组件", "downloaded_bytes": 5, "total_bytes": None,
               "attempt": 1, "stage": "verifying", "message": None}
    got = d.settle(
        "new Promise((resolve) => {"
        "  window.__kanvoTest.listen('resource-download-progress', (payload) => {"
        "    if (payload && payload.download_id === arguments[0].download_id) resolve(payload);"
        "  }).then(() => window.__kanvoTest.shellOp('test.emit_from_worker', {payload: arguments[0]}));"
        "})", payload)
    assert got == {"ok": True, "value": payload}, got
    d.wait_for("the frame to take the progress",
               "const p = window.__kanvoTest.frame().progress.ffmpeg; return p && p.download_id === arguments[0];", marker)


def check_inline_script_blocked(d):
    outcome = d.async_script(
        "const done = arguments[arguments.length - 1];"
        "document.addEventListener('securitypolicyviolation', (e) => done({ran: !!window.__inlineRan,"
        "  directive: e.effectiveDirective}), {once: true});"
        "const s = document.createElement('script');"
        "s.textContent = 'window.__inlineRan = true;';"
        "document.head.appendChild(s);")
    assert outcome["ran"] is False, outcome
    assert outcome["directive"] in ("script-src", "script-src-elem", "default-src"), outcome
    assert d.script("return window.__inlineRan === undefined;") is True


ONE_PIXEL_PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360f8ffff3f0005fe02fea7d6a4e400"
    "00000049454e44ae426082")


def make_local_files(env):
    """A picture inside the scope, the same picture outside it, and a short video in the
    material library folder that the set-up step adds at run time."""
    data = os.path.join(env["LOCALAPPDATA"], "com.molan.tevani")
    inside = os.path.join(data, "presets", "p", "cover.png")
    outside = os.path.join(env["HOME"], "cover.png")
    for path in (inside, outside):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(ONE_PIXEL_PNG)
    video = os.path.join(data, "sucai", "libraries", "clip.mp4")
    os.makedirs(os.path.dirname(video), exist_ok=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=duration=3:size=160x120:rate=10", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                    "-movflags", "+faststart", video], check=True, timeout=120)
    return inside, outside, video


def check_asset_images(d, inside, outside):
    load = ("new Promise((resolve) => { const img = new Image();"
            " img.onload = () => resolve('loaded'); img.onerror = () => resolve('refused');"
            " img.src = window.__kanvoTest.assetUrl(arguments[0]); })")
    assert d.settle(load, inside) == {"ok": True, "value": "loaded"}
    assert d.settle(load, outside) == {"ok": True, "value": "refused"}


def check_video_plays_and_seeks(d, video):
    outcome = d.settle(
        "new Promise((resolve, reject) => {"
        "  const v = document.createElement('video'); v.muted = true; v.preload = 'auto';"
        "  v.onerror = () => reject('media error ' + (v.error && v.error.code));"
        "  v.addEventListener('playing', () => { v.currentTime = 2; }, {once: true});"
        "  v.addEventListener('seeked', () => resolve({duration: v.duration, at: v.currentTime}), {once: true});"
        "  v.src = window.__kanvoTest.assetUrl(arguments[0]); document.body.appendChild(v);"
        "  v.play().catch((e) => reject('play refused: ' + e));"
        "})", video)
    assert outcome["ok"], outcome
    assert 2.5 < outcome["value"]["duration"] < 3.5, outcome
    assert outcome["value"]["at"] >= 1.9, outcome


def check_shell_facilities(d, video):
    # A dialog answered through the test hook gives its path to the page.
    assert d.settle("window.__kanvoTest.shellOp('test.dialog_answer', {answer: arguments[0]})", video)["ok"]
    chosen = d.settle("window.__kanvoTest.openDialog({filters: [{name: 'MP4', extensions: ['mp4']}]})")
    assert chosen == {"ok": True, "value": video}, chosen
    # A cancelled dialog answers null.
    assert d.settle("window.__kanvoTest.shellOp('test.dialog_answer', {answer: null})")["ok"]
    cancelled = d.settle("window.__kanvoTest.openDialog({directory: true})")
    assert cancelled == {"ok": True, "value": None}, cancelled
    # A drop reaches a page listener with absolute paths.
    dropped = d.settle(
        "new Promise((resolve) => { window.__kanvoTest.onDragDrop((e) => { if (e.type === 'drop') resolve(e.paths); })"
        ".then(() => window.__kanvoTest.shellOp('test.inject_drop', {paths: [arguments[0]]})); })", video)
    assert dropped == {"ok": True, "value": [video]}, dropped
    # Clipboard text is the system's.
    assert d.settle("window.__kanvoTest.shellOp('clipboard.write_text', {text: '复制的提示词'})")["ok"]
    assert d.settle("window.__kanvoTest.shellOp('test.clipboard_text')") == {"ok": True, "value": "复制的提示词"}
    # The opener refuses anything but web, mail and phone addresses.
    refused = d.settle("window.__kanvoTest.shellOp('opener.open_url', {url: 'file:///etc/passwd'})")
    assert refused == {"ok": False, "error": "不允许打开这个地址：file:///etc/passwd"}, refused
    # Keep-above reaches the window. Without a window manager GDK only records a change made
    # while the window is hidden, so each change is made hidden and read after showing again.
    for above in (True, False):
        assert d.settle("window.__kanvoTest.shellOp('window.hide')")["ok"]
        wait_window(d, "the window to hide", lambda s: not s["visible"])
        assert d.settle("window.__kanvoTest.shellOp('window.set_always_on_top', {value: arguments[0]})", above)["ok"]
        assert d.settle("window.__kanvoTest.shellOp('test.tray_menu', {id: 'show_main_window'})")["ok"]
        wait_window(d, f"keep-above {above}", lambda s, above=above: s["visible"] and s["keep_above"] is above)


def make_recorder_desktop(env):
    """The desktop's default application for folders and text files is a script that writes
    down what it is started with (GIO hands it local paths)."""
    log = os.path.join(env["HOME"], "opened.log")
    script = os.path.join(env["HOME"], "recorder.sh")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nfor a in "$@"; do printf \'%s\\n\' "$a" >> "{log}"; done\n')
    os.chmod(script, 0o755)
    apps = os.path.join(env["HOME"], ".local", "share", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "kanvo-recorder.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Recorder\nExec={script} %U\n"
                "MimeType=inode/directory;text/plain;\n")
    config = os.path.join(env["HOME"], ".config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ninode/directory=kanvo-recorder.desktop\ntext/plain=kanvo-recorder.desktop\n")
    return log


def opened_paths(log, count):
    deadline = time.monotonic() + WAIT
    lines = []
    while time.monotonic() < deadline:
        if os.path.exists(log):
            with open(log) as f:
                lines = f.read().splitlines()
            if len(lines) >= count:
                return lines
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {count} opened paths; got {lines!r}")


def check_opener_paths(d, env, video, log):
    backups = os.path.join(env["LOCALAPPDATA"], "com.molan.tevani", "backups", "b1")
    os.makedirs(backups, exist_ok=True)
    opened = d.settle("window.__kanvoTest.shellOp('opener.open_path', {path: arguments[0]})", backups)
    assert opened == {"ok": True, "value": None}, opened
    assert opened_paths(log, 1) == [backups]
    refused = d.settle("window.__kanvoTest.shellOp('opener.open_path', {path: arguments[0]})", env["HOME"])
    assert refused == {"ok": False, "error": f"不允许打开这个路径：{env['HOME']}"}, refused
    # No file browser owns org.freedesktop.FileManager1 here: the folder holding the item opens.
    revealed = d.settle("window.__kanvoTest.shellOp('opener.reveal_item_in_dir', {path: arguments[0]})", video)
    assert revealed == {"ok": True, "value": None}, revealed
    assert opened_paths(log, 2)[1] == os.path.dirname(video)


def check_material_drag(d, env, video):
    """The page asks for a drag after the pressed pointer moved 6 px; the drag comes from the
    shell's own widget with the material's canonical file, copy only, and its thumbnail or the
    built-in picture. A second command meanwhile is refused; a cancel answers with a position."""
    files = make_drag_materials(d, env, video)
    place_probe(d, "m_photo")
    element = d.request("POST", f"/session/{d.session}/element", {"using": "css selector", "value": "#drag-probe"})
    origin = {"element-6066-11e4-a52e-4f735466cecf": list(element.values())[0]}
    d.request("POST", f"/session/{d.session}/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "origin": origin, "x": 0, "y": 0},
                    {"type": "pointerDown", "button": 0},
                    {"type": "pointerMove", "origin": "pointer", "x": 4, "y": 0},
                    {"type": "pointerMove", "origin": "pointer", "x": 4, "y": 0}]}]})
    try:
        state = wait_file_drag(d, WAIT)
        assert state == {"active": True, "widget": "kanvo-file-drag-source", "targets": ["text/uri-list"],
                         "uris": [file_uri(files["photo"])], "actions": ["copy"],
                         "picture": {"width": 96, "height": 64}}, state
        refused = d.settle("window.__kanvoTest.invoke('start_sucai_material_drag', {materialId: 'm_video'})")
        assert refused == {"ok": False, "error": BUSY}, refused
        assert d.settle("window.__kanvoTest.shellOp('test.cancel_file_drag')")["ok"]
        outcome = drag_outcome(d, WAIT)
        assert outcome["ok"] and set(outcome["value"]) == {"cursor_x", "cursor_y", "result"}, outcome
        assert outcome["value"]["result"] == "cancelled", outcome
        assert is_int(outcome["value"]["cursor_x"]) and is_int(outcome["value"]["cursor_y"]), outcome
    finally:
        d.request("DELETE", f"/session/{d.session}/actions")
    # The flag is free again: the video drags with the built-in picture.
    start_drag_without_pointer(d, "m_video")
    state = wait_file_drag(d, WAIT)
    assert state["uris"] == [file_uri(files["video"])], state
    assert state["picture"] == {"width": 32, "height": 32}, state
    assert d.settle("window.__kanvoTest.shellOp('test.cancel_file_drag')")["ok"]
    outcome = drag_outcome(d, WAIT)
    assert outcome["ok"] and outcome["value"]["result"] == "cancelled", outcome


STUB_CORE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "engine_stub")


def make_install(app, home):
    """A copy of the application with the stub Python core and a fixture agent kit holding
    KanvoDrafts beside it, where the core and kit lookups beside the executable find them."""
    install = os.path.join(home, "install")
    os.makedirs(install)
    copy = os.path.join(install, os.path.basename(app))
    shutil.copy2(app, copy)
    resources = os.path.join(os.path.dirname(os.path.abspath(app)), "resources")
    if os.path.isdir(resources):
        shutil.copytree(resources, os.path.join(install, "resources"))
    shutil.copytree(STUB_CORE, os.path.join(install, "kanvo-python-core"))
    base_draft = os.path.join(install, "kanvo-agent-kit", "KanvoDrafts")
    os.makedirs(base_draft)
    with open(os.path.join(base_draft, "draft_content.json"), "w") as f:
        f.write("{}")
    return copy


def agent_api(method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request("http://127.0.0.1:17651" + path, data=data, method=method)
    try:
        with urllib.request.urlopen(req, timeout=WAIT) as resp:
            return resp.status, json.loads(resp.read())
    except urllib.error.HTTPError as error:
        return error.code, json.loads(error.read() or b"null")


def check_generation_job(d, env, home):
    """A hot-template job on the real application: AI editing switched on and the drafts folder
    set through the front-end command, the job enqueued on the agent API and followed through its
    job route until the stub core has written the draft."""
    drafts = os.path.join(home, "drafts")
    os.makedirs(drafts, exist_ok=True)
    updated = d.settle("window.__kanvoTest.invoke('update_agent_api_context',"
                       " {input: {ai_editing_enabled: true, draft_output_dir: arguments[0]}})", drafts)
    assert updated["ok"] and updated["value"]["agent_api"]["ai_editing_enabled"] is True, updated
    template = os.path.join(env["LOCALAPPDATA"], "com.molan.tevani", "hot-templates-local", "smoke")
    os.makedirs(template, exist_ok=True)
    config = os.path.join(template, "smoke.template.json")
    with open(config, "w") as f:
        f.write("{}")
    status, job = agent_api("POST", "/ai-editing/jobs", {
        "mode": "hot_template", "template_dir": template, "template_config_file": config,
        "request_id": "smoke-job", "generation_plan": {"write_draft": True, "draft_name": "冒烟成片"}})
    assert status == 202 and job["status"] in ("queued", "running"), (status, job)
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline and job.get("status") in ("queued", "running"):
        time.sleep(0.1)
        status, job = agent_api("GET", "/ai-editing/jobs/" + job["job_id"])
        assert status == 200, (status, job)
    assert job["status"] == "succeeded", job
    assert job["result"]["request_id"] == "smoke-job", job
    assert job["result"]["draft"]["draft_name"] == "冒烟成片", job
    assert os.path.isfile(os.path.join(drafts, "冒烟成片", "draft_content.json")), os.listdir(drafts)


def check_tray_quit(d, status_file):
    # Quitting from the tray's menu ends the process with status 0 while the window is shown.
    try:
        d.async_script("const done = arguments[arguments.length - 1];"
                       "window.__kanvoTest.shellOp('test.tray_menu', {id: 'quit_app'}).finally(() => done(null));")
    except (OSError, RuntimeError):
        pass  # the application may end before the driver hears the answer
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline and not os.path.exists(status_file):
        time.sleep(0.1)
    assert os.path.exists(status_file), "the application did not end"
    with open(status_file) as f:
        assert f.read().strip() == "0"


def check_close_hides(d):
    assert d.settle("window.__kanvoTest.shellOp('test.close_window')")["ok"]
    wait_window(d, "the window to hide", lambda s: not s["visible"])
    # The process still answers: the page, the shell and the transport are alive.
    again = d.settle("window.__kanvoTest.invoke('no_such_command', {})")
    assert again == {"ok": False, "error": "Command no_such_command not found"}, again
    # The tray's "显示窗口" brings it back.
    assert d.settle("window.__kanvoTest.shellOp('test.tray_menu', {id: 'show_main_window'})")["ok"]
    wait_window(d, "the window to show again", lambda s: s["visible"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--artifacts", required=True)
    opts = parser.parse_args()
    for tool in ("Xvfb", "WebKitWebDriver", "ffmpeg"):
        if not shutil.which(tool):
            # Under CI the tools are installed by scripts/install-deps: a missing one is a failure.
            if os.environ.get("CI") == "true":
                print(f"FAIL: {tool} is not installed (scripts/install-deps installs it)")
                return 1
            print(f"SKIP: {tool} is not installed (scripts/install-deps installs it)")
            return 77

    home = tempfile.mkdtemp(prefix="kanvo-e2e-")
    env = dict(os.environ, HOME=os.path.join(home, "home"), LOCALAPPDATA=os.path.join(home, "localappdata"),
               WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1", WEBKIT_DISABLE_DMABUF_RENDERER="1",
               LIBGL_ALWAYS_SOFTWARE="1", WEBKIT_DISABLE_COMPOSITING_MODE="1", GTK_A11Y="none", NO_AT_BRIDGE="1")
    env.pop("XDG_DATA_HOME", None)
    env.pop("XDG_CONFIG_HOME", None)
    env.pop("WAYLAND_DISPLAY", None)
    os.makedirs(env["HOME"])
    inside = outside = video = opened_log = None
    status_file = os.path.join(home, "exit-status")
    xvfb = driver_proc = None
    d = None
    failures = []
    cases = [("application frame renders", lambda: check_start_page(d, opts.artifacts)),
             ("window title and size", lambda: check_window(d)),
             ("command round-trip", lambda: check_commands(d)),
             ("agent API health on its port", check_agent_api_health),
             ("event from a worker thread", lambda: check_worker_event(d)),
             ("inline script blocked", lambda: check_inline_script_blocked(d)),
             ("asset road: pictures in and out of scope", lambda: check_asset_images(d, inside, outside)),
             ("asset road: video plays and seeks", lambda: check_video_plays_and_seeks(d, video)),
             ("dialog, drop, clipboard and opener", lambda: check_shell_facilities(d, video)),
             ("material picker on the agent API", lambda: check_material_picker(d, video)),
             ("generation job through the stub core", lambda: check_generation_job(d, env, home)),
             ("opener: paths in scope, reveal", lambda: check_opener_paths(d, env, video, opened_log)),
             ("material drag-out from the window", lambda: check_material_drag(d, env, video)),
             ("closing hides, the tray shows", lambda: check_close_hides(d)),
             ("quitting from the tray ends with 0", lambda: check_tray_quit(d, status_file))]
    try:
        inside, outside, video = make_local_files(env)
        opened_log = make_recorder_desktop(env)
        xvfb, display = start_xvfb(env)
        env["DISPLAY"] = display
        port = free_port()
        log = open(os.path.join(home, "driver.log"), "wb")
        driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=log,
                                       stderr=subprocess.STDOUT)
        d = Driver(port)
        d.wait_ready()
        # The driver starts the application through a wrapper that keeps its exit status.
        wrapper = os.path.join(home, "run-kanvo.sh")
        app = make_install(os.path.abspath(opts.app), home)
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\n"{app}" "$@"\necho $? > "{status_file}.part"\n'
                    f'mv "{status_file}.part" "{status_file}"\n')
        os.chmod(wrapper, 0o755)
        d.start(wrapper)
        for name, case in cases:
            try:
                case()
                print(f"ok: {name}", flush=True)
            except Exception:  # every case runs; the failures are listed at the end
                failures.append(name)
                print(f"FAILED: {name}\n{traceback.format_exc()}", flush=True)
    except Exception:
        failures.append("setup")
        print(f"FAILED: setup\n{traceback.format_exc()}", flush=True)
    finally:
        if d:
            d.quit()
        for proc in (driver_proc, xvfb):
            if proc:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
        if failures:
            try:
                with open(os.path.join(home, "driver.log"), "rb") as f:
                    sys.stdout.write(f.read().decode(errors="replace")[-6000:])
            except OSError:
                pass
        shutil.rmtree(home, ignore_errors=True)
    passed = len(cases) - len([f for f in failures if f != "setup"]) if "setup" not in failures else 0
    print(f"{passed} passed, {len(cases) - passed} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
