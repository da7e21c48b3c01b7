"""function start --watch against the private engine: each edit of the function folder is built
and put in place on the same port; failed builds, noise and bursts of writes, and Ctrl+C."""
import base64
import os
import re
import signal
import subprocess
import threading
import time

import pytest

from local_run import (FunctionFolder, clear_slow_build, free_port, gone, http_get,
                       slow_build_pid)
from vx import BIN

CYCLE = "🔄 Change detected, rebuilding..."
NEW_VERSION = "🔁 New version running → http://localhost:"


class Watch:
    """`function start --watch` running in a function folder, its output collected line by line."""

    def __init__(self, fn, *flags):
        self.fn = fn
        self.port = free_port()
        self.lines, self.errors = [], []
        self.changed = threading.Condition()
        self.proc = subprocess.Popen([BIN, "function", "start", "--watch", "-p", str(self.port),
                                      *flags], cwd=fn.folder, env=fn.ws.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.readers = [threading.Thread(target=self._read, args=(s, t), daemon=True)
                        for s, t in ((self.proc.stdout, self.lines),
                                     (self.proc.stderr, self.errors))]
        for reader in self.readers:
            reader.start()
        self.wait_for("👀 Watching for changes", seconds=600)

    def _read(self, stream, into):
        for raw in stream:
            with self.changed:
                into.append(raw.decode(errors="replace").rstrip("\n"))
                self.changed.notify_all()

    def count(self, text):
        with self.changed:
            return sum(text in line for line in self.lines)

    def wait_for(self, text, times=1, seconds=120):
        deadline = time.monotonic() + seconds
        with self.changed:
            while sum(text in line for line in self.lines) < times:
                ended = not any(reader.is_alive() for reader in self.readers)
                if ended or time.monotonic() > deadline:
                    raise AssertionError(f"{text!r} x{times} never came:\n" +
                                         "\n".join(self.lines + self.errors))
                self.changed.wait(0.5)

    def answer(self):
        reply = http_get(self.port)
        match = re.search(rb"answer: (.*)", reply)
        if not match:
            import sys
            print(self.port, reply, self.fn.engine.docker("ps", "-a").stdout, self.lines,
                  file=sys.stderr)
        assert match, reply
        return match.group(1).decode()

    def interrupt(self, sig=signal.SIGINT):
        self.proc.send_signal(sig)
        self.proc.wait(timeout=60)
        for reader in self.readers:
            reader.join(timeout=10)
        return self.proc.returncode

    def close(self):
        if self.proc.poll() is None:
            self.interrupt()


@pytest.fixture
def fn(tmp_path, platform, engine):
    f = FunctionFolder(tmp_path, platform, engine)
    # The failure analysis comes from the local platform's marked stand-in of the AI service.
    f.ws.env.update(VX_AI_URL=platform.url + "/ai/v1",
                    VX_AI_TOKEN=base64.b64encode(b"vexa-local-ai-token").decode().rstrip("="))
    (f.folder / "answer.txt").write_text("one\n")
    yield f
    name = f.container()
    if name:
        engine.docker("rm", "-f", name)


@pytest.fixture
def watch(fn):
    w = Watch(fn)
    yield w
    w.close()


def edit(fn, text):
    (fn.folder / "answer.txt").write_text(text + "\n")


def test_an_edit_is_answered_by_the_new_version_on_the_same_port(fn, watch, engine, tmp_path):
    assert watch.answer() == "one"
    first = fn.container()
    edit(fn, "two")
    watch.wait_for(NEW_VERSION)
    assert watch.answer() == "two"
    assert fn.container() == first  # the same name and port, a new container
    assert watch.count(CYCLE) == 1
    assert list((tmp_path / "vx").iterdir()) == []
    # The image the old version ran is gone with it: one image per function, whatever the edits.
    images = engine.docker("images", "-q").stdout.split()
    edit(fn, "three")
    watch.wait_for(NEW_VERSION, times=2)
    assert watch.answer() == "three"
    # (removed just after the line is printed)
    deadline = time.monotonic() + 10
    while len(engine.docker("images", "-q").stdout.split()) != len(images):
        assert time.monotonic() < deadline, engine.docker("images").stdout
        time.sleep(0.2)

    assert watch.interrupt() == 0
    assert "💬 Detect CTR+C!" in watch.lines
    assert fn.container() is None


def test_a_failed_build_keeps_the_old_version_and_says_why(fn, watch):
    (fn.folder / ".buildx-fail").write_text("handler.py:3: SyntaxError: invalid syntax\n")
    edit(fn, "broken")
    watch.wait_for("🧩 Compiling image... [FAIL]")
    watch.wait_for("The running version stays")
    out = "\n".join(watch.lines)
    assert "vexa-local build analysis" in out
    assert "handler.py:3: SyntaxError: invalid syntax" in out
    assert watch.answer() == "one"
    assert watch.count(NEW_VERSION) == 0

    (fn.folder / ".buildx-fail").unlink()
    watch.wait_for(NEW_VERSION)
    assert watch.answer() == "broken"


def test_a_burst_of_writes_is_one_cycle_and_noise_is_none(fn, watch):
    for n in range(50):
        edit(fn, f"burst {n}")
        time.sleep(0.005)
    watch.wait_for(NEW_VERSION)
    assert watch.answer() == "burst 49"
    time.sleep(1.5)
    assert watch.count(CYCLE) == 1

    # An editor's swap, backup, lock and probe files, version-control data and the record's
    # saves: none of them changes what is built.
    (fn.folder / ".answer.txt.swp").write_text("swap")
    (fn.folder / "4913").write_text("")
    (fn.folder / "4913").unlink()
    (fn.folder / "answer.txt~").write_text("backup")
    os.symlink("user@host.1234", fn.folder / ".#answer.txt")
    (fn.folder / ".git" / "refs").mkdir(parents=True)
    (fn.folder / ".git" / "HEAD").write_text("ref: refs/heads/main\n")
    (fn.folder / ".vxfunction.tmp").write_text("sealed")
    (fn.folder / ".vxfunction.tmp").unlink()
    os.utime(fn.folder / ".vxfunction")
    time.sleep(1.5)
    assert watch.count(CYCLE) == 1

    # A folder made later is watched too.
    (fn.folder / "lib").mkdir()
    watch.wait_for(NEW_VERSION, times=2)
    (fn.folder / "lib" / "util.py").write_text("x = 1\n")
    watch.wait_for(NEW_VERSION, times=3)
    assert watch.count(CYCLE) == 3


def test_changes_during_a_build_make_exactly_one_more_cycle(fn, watch, engine):
    clear_slow_build(engine)
    (fn.folder / ".buildx-slow").write_text("3\n")
    slow_build_pid(engine)
    for n in range(5):
        edit(fn, f"during {n}")
        time.sleep(0.05)
    (fn.folder / ".buildx-slow").unlink()
    watch.wait_for(NEW_VERSION, times=2, seconds=60)
    time.sleep(1.5)
    assert watch.count(CYCLE) == 2
    assert watch.answer() == "during 4"


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM])
def test_ctrl_c_during_a_build_leaves_nothing_behind(fn, watch, engine, tmp_path, sig):
    clear_slow_build(engine)
    (fn.folder / ".buildx-slow").write_text("120\n")
    builder = slow_build_pid(engine)
    assert watch.interrupt(sig) == 0
    assert "💬 Detect CTR+C!" in watch.lines
    assert gone(builder)
    assert list((tmp_path / "vx").iterdir()) == []
    assert fn.container() is None


def test_logs_go_on_with_the_new_version(fn):
    w = Watch(fn, "--logs")
    try:
        w.wait_for("stand-in function listening on 8080")
        w.wait_for("tick 2")
        edit(fn, "two")
        w.wait_for(NEW_VERSION)
        w.wait_for("stand-in function listening on 8080", times=2)
        assert w.count("📝 Logs → will appear here 👇") == 1
        assert w.answer() == "two"
    finally:
        w.close()
