#!/usr/bin/env python3
"""A material dragged out of the real window with real pointer events (xdotool under Xvfb):
dropped on a small GTK window that records what it receives, and cancelled with Escape."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

from drag_fixture import drag_outcome, file_uri, make_drag_materials, place_probe, wait_file_drag
from smoke_test import WAIT, Driver, free_port, make_local_files, start_xvfb

TARGET = (700, 300, 400, 300)  # x, y, width, height of the drop window


def xdotool(env, *args):
    subprocess.run(["xdotool", *map(str, args)], env=env, check=True, timeout=30)


def app_window_origin(env):
    found = subprocess.run(["xdotool", "search", "--name", "墨岚Kanvo"], env=env, capture_output=True, text=True,
                           timeout=30).stdout.split()
    assert found, "the application window was not found"
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", found[0]], env=env, capture_output=True,
                              text=True, timeout=30).stdout
    values = dict(line.split("=", 1) for line in geometry.splitlines() if "=" in line)
    return int(values["X"]), int(values["Y"])


def press_and_move_off(d, env, material_id):
    """Presses on the page's block and moves 10 px with the button held, as a user starts a drag."""
    rect = place_probe(d, material_id)
    wx, wy = app_window_origin(env)
    x = wx + int(rect["left"]) + 20
    y = wy + int(rect["top"]) + 20
    xdotool(env, "mousemove", x, y)
    time.sleep(0.2)
    xdotool(env, "mousedown", 1)
    for step in range(1, 6):
        xdotool(env, "mousemove", x + 2 * step, y)
        time.sleep(0.05)
    return wait_file_drag(d, WAIT)


def check_drop(d, env, files, record):
    press_and_move_off(d, env, "m_photo")
    tx, ty, tw, th = TARGET
    cx, cy = tx + tw // 2, ty + th // 2
    # Several steps, so the target sees the drag enter and move before the release.
    for i in range(1, 11):
        xdotool(env, "mousemove", 300 + (cx - 300) * i // 10, 200 + (cy - 200) * i // 10)
        time.sleep(0.05)
    time.sleep(0.3)
    xdotool(env, "mouseup", 1)
    outcome = drag_outcome(d, WAIT)
    assert outcome["ok"], outcome
    value = outcome["value"]
    assert value["result"] == "dropped", value
    assert tx <= value["cursor_x"] < tx + tw and ty <= value["cursor_y"] < ty + th, value
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline and not os.path.exists(record):
        time.sleep(0.05)
    with open(record) as f:
        drops = [json.loads(line) for line in f if line.strip()]
    assert len(drops) == 1 and drops[0]["uris"] == [file_uri(files["photo"])], drops


def check_escape(d, env):
    press_and_move_off(d, env, "m_video")
    xdotool(env, "mousemove", 600, 150)
    time.sleep(0.2)
    xdotool(env, "key", "Escape")
    outcome = drag_outcome(d, WAIT)
    xdotool(env, "mouseup", 1)
    assert outcome["ok"] and outcome["value"]["result"] == "cancelled", outcome


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--drop-target", required=True)
    opts = parser.parse_args()
    for tool in ("Xvfb", "WebKitWebDriver", "ffmpeg", "xdotool"):
        if not shutil.which(tool):
            if os.environ.get("CI") == "true":
                print(f"FAIL: {tool} is not installed (scripts/install-deps installs it)")
                return 1
            print(f"SKIP: {tool} is not installed (scripts/install-deps installs it)")
            return 77

    home = tempfile.mkdtemp(prefix="kanvo-drop-")
    env = dict(os.environ, HOME=os.path.join(home, "home"), LOCALAPPDATA=os.path.join(home, "localappdata"),
               WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1", WEBKIT_DISABLE_DMABUF_RENDERER="1",
               LIBGL_ALWAYS_SOFTWARE="1", WEBKIT_DISABLE_COMPOSITING_MODE="1", GTK_A11Y="none", NO_AT_BRIDGE="1")
    for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    os.makedirs(env["HOME"])
    record = os.path.join(home, "drops.jsonl")
    xvfb = driver_proc = target = None
    d = None
    failed = False
    try:
        _, _, video = make_local_files(env)
        xvfb, display = start_xvfb(env)
        env["DISPLAY"] = display
        port = free_port()
        driver_log = open(os.path.join(home, "driver.log"), "wb")
        driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=driver_log,
                                       stderr=subprocess.STDOUT)
        d = Driver(port)
        d.wait_ready()
        d.start(os.path.abspath(opts.app))
        d.wait_for("the application frame",
                   "return !!(window.__kanvoTest && document.querySelector('nav[aria-label=\"主导航\"]'));")
        files = make_drag_materials(d, env, video)
        target = subprocess.Popen([opts.drop_target, *map(str, TARGET), record], env=env, stdout=subprocess.PIPE,
                                  text=True)
        assert target.stdout.readline().strip() == "ready", "the drop target did not start"
        for name, case in (("drop on another window", lambda: check_drop(d, env, files, record)),
                           ("Escape cancels", lambda: check_escape(d, env))):
            try:
                case()
                print(f"ok: {name}", flush=True)
            except Exception:
                failed = True
                print(f"FAILED: {name}\n{traceback.format_exc()}", flush=True)
    except Exception:
        failed = True
        print(f"FAILED: setup\n{traceback.format_exc()}", flush=True)
    finally:
        if d:
            d.quit()
        for proc in (target, driver_proc, xvfb):
            if proc:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
        shutil.rmtree(home, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
