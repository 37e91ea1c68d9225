"""Stand-in for the Python core in tests: the plan file named by --plan says what to do, so
tests that run in parallel each choose their own behaviour.

Plan keys (all optional): "record" (file that receives argv, environment, standard input, the
plan's bytes and the open descriptors), "stdout" and "stderr" (texts to print), "flood_bytes"
(bytes of filler on standard output), "signal" (signal number to end with), "exit" (exit status,
default 0), "wait_for" (a file the stub waits for, at most 30 s, after recording and before
answering). The record counts the sockets among the open descriptors ("sockets") and lists the
descriptor numbers ("fds"): a child must inherit only 0, 1 and 2.

When the environment variable KANVO_STUB_BEHAVIOUR names a file, its JSON object says what to
do in place of the plan (for callers that write the plan themselves); the plan's bytes are
still recorded.

Engine behaviour, used when the plan has no "stdout":
- "quality_warning": a text; unless the plan's "allow_quality_warnings" is true the stub fails
  like the engine does on a capacity overflow: exit 1 with a "message" beginning with
  "QUALITY_WARNING:", and writes no draft.
  With "quality_warning_always" true it fails so whatever the plan allows.
- "write_draft": true writes a draft folder into --draft-output-dir named by the plan's
  "draft_name" ("draft" without one); a taken name gets "_2", "_3", ... unless --overwrite is
  given, which replaces the folder. The answer is {"ok": true, "draft_name", "draft_dir"}, or
  {"ok": true} alone when "omit_draft_name" is true; the members of "answer" (an object) are
  added to it.
"""
import json
import os
import shutil
import sys
import time


def open_descriptors():
    """Descriptor numbers open in this process; the listing's own descriptor is closed by the
    time its link is read, so it drops out."""
    fds = []
    sockets = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink("/proc/self/fd/" + fd)
        except OSError:
            continue
        fds.append(int(fd))
        if target.startswith("socket:"):
            sockets += 1
    return sorted(fds), sockets


def arg_after(argv, flag):
    return argv[argv.index(flag) + 1] if flag in argv else None


def write_draft(plan, argv):
    output = arg_after(argv, "--draft-output-dir")
    name = plan.get("draft_name") or "draft"
    target = os.path.join(output, name)
    if os.path.exists(target):
        if "--overwrite" in argv:
            shutil.rmtree(target)
        else:
            n = 2
            while os.path.exists(os.path.join(output, "%s_%d" % (name, n))):
                n += 1
            target = os.path.join(output, "%s_%d" % (name, n))
    os.makedirs(target)
    with open(os.path.join(target, "draft_content.json"), "w", encoding="utf-8") as f:
        f.write("{}")
    return os.path.basename(target), target


def engine_answer(plan, argv):
    """The answer and exit status of the engine behaviour, or None when the plan asks for none."""
    warning = plan.get("quality_warning")
    allowed = plan.get("allow_quality_warnings") is True and plan.get("quality_warning_always") is not True
    if warning is not None and not allowed:
        return {"ok": False, "message": "QUALITY_WARNING: " + warning}, 1
    if not plan.get("write_draft"):
        return None
    name, folder = write_draft(plan, argv)
    if plan.get("omit_draft_name"):
        answer = {"ok": True}
    else:
        answer = {"ok": True, "draft_name": name, "draft_dir": folder}
    answer.update(plan.get("answer") or {})
    return answer, 0


def act(argv):
    fds, sockets = open_descriptors()
    with open(argv[argv.index("--plan") + 1], "rb") as f:
        plan_bytes = f.read()
    plan = json.loads(plan_bytes.decode("utf-8"))
    if not isinstance(plan, dict):
        plan = {}
    behaviour_file = os.environ.get("KANVO_STUB_BEHAVIOUR")
    if behaviour_file:
        with open(behaviour_file, "rb") as f:
            plan = json.loads(f.read().decode("utf-8"))
    if "record" in plan:
        names = ("PYTHONIOENCODING", "PYTHONUTF8", "KANVO_FFMPEG")
        with open(plan["record"], "w", encoding="utf-8") as f:
            json.dump({"argv": argv, "env": {n: os.environ.get(n) for n in names},
                       "stdin": sys.stdin.read(), "sockets": sockets, "fds": fds,
                       "plan_bytes": plan_bytes.decode("utf-8")}, f)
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
    status = plan.get("exit", 0)
    stdout = plan.get("stdout")
    if stdout is None:
        answer = engine_answer(plan, argv)
        if answer is not None:
            stdout = json.dumps(answer[0], ensure_ascii=False)
            status = answer[1]
    sys.stdout.write(stdout or "")
    sys.stderr.write(plan.get("stderr", ""))
    sys.stdout.flush()
    sys.stderr.flush()
    if "signal" in plan:
        os.kill(os.getpid(), plan["signal"])
    return status
