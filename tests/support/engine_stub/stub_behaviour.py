"""Stand-in for the Python core in tests: the plan file named by --plan says what to do.

Plan keys (all optional): "record" (file that receives argv, environment and standard input),
"stdout" and "stderr" (texts to print), "flood_bytes" (bytes of filler on standard output),
"signal" (signal number to end with), "exit" (exit status, default 0), "wait_for" (a file the
stub waits for, at most 30 s, after recording and before answering). The record also counts the
sockets among the stub's open descriptors ("sockets"), which a child must not inherit.
"""
import json
import os
import sys
import time


def open_sockets():
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink("/proc/self/fd/" + fd).startswith("socket:"):
                count += 1
        except OSError:
            pass
    return count


def act(argv):
    plan = json.loads(open(argv[argv.index("--plan") + 1], encoding="utf-8").read())
    if "record" in plan:
        names = ("PYTHONIOENCODING", "PYTHONUTF8", "KANVO_FFMPEG")
        with open(plan["record"], "w", encoding="utf-8") as f:
            json.dump({"argv": argv, "env": {n: os.environ.get(n) for n in names},
                       "stdin": sys.stdin.read(), "sockets": open_sockets()}, f)
    if "wait_for" in plan:
        deadline = time.monotonic() + 30
        while not os.path.exists(plan["wait_for"]) and time.monotonic() < deadline:
            time.sleep(0.02)
    if "flood_bytes" in plan:
        chunk = b"x" * 65536
        left = plan["flood_bytes"]
        while left > 0:
            n = min(left, len(chunk))
            sys.stdout.buffer.write(chunk[:n])
            left -= n
        sys.stdout.buffer.flush()
    sys.stdout.write(plan.get("stdout", ""))
    sys.stderr.write(plan.get("stderr", ""))
    sys.stdout.flush()
    sys.stderr.flush()
    if "signal" in plan:
        os.kill(os.getpid(), plan["signal"])
    return plan.get("exit", 0)
