"""function start --watch against the private engine: each edit of the function folder is built
and put in place on the same port; failed builds, noise and bursts of writes, Ctrl+C, a closed
terminal and a folder moved away.

Nothing here waits a fixed time for something to happen: a test waits for what it can observe
(a line, the function's answer, a container's ID) with a generous deadline. Every function
answers with a token of its own test, so that a reply from any other program on the port is
told apart, and a start whose port was taken meanwhile starts again on another."""
import os
import re
import shutil
import signal
import subprocess
import threading
import time
import uuid

import pytest

from local_run import (NO_ANALYSIS, FunctionFolder, UnavailableAnalysis, analysis_env,
                       clear_slow_build, failed_step_lines, get_root, gone, port_was_taken,
                       quiet_port, release_build, slow_build_pid)
from vx import BIN

CYCLE = "🔄 Change detected, rebuilding..."
NEW_VERSION = "🔁 New version running → http://localhost:"
WATCHING = "👀 Watching for changes"
STAYS = "👀 The running version stays; watching for the next change..."
# How long any one thing may take on a machine busy with other work.
PATIENCE = 180
# The watch's quiet period: changes closer together than this are one cycle.
QUIET = 0.3


class Watch:
    """`function start --watch` running in a function folder, its output collected line by line.
    The function answers "answer: TOKEN TEXT" for the folder's answer.txt "TOKEN TEXT"."""

    def __init__(self, fn, *flags, plain=False, env=None, preexec=None, attempts=5):
        self.fn = fn
        self.token = fn.token
        self.args = (["--plain"] if plain else []) + ["function", "start", "--watch", *flags]
        self.env = dict(fn.ws.env, **(env or {}))
        self.preexec = preexec
        for _ in range(attempts):
            self._start()
            if self._started():
                return
            if not port_was_taken(self.port, "\n".join(self.lines + self.errors)):
                break
        raise AssertionError("the watch did not start:\n" + "\n".join(self.lines + self.errors))

    def _start(self):
        self.port = quiet_port()
        self.lines, self.errors = [], []
        self.changed = threading.Condition()
        self.proc = subprocess.Popen([BIN, *self.args, "-p", str(self.port)], cwd=self.fn.folder,
                                     env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, preexec_fn=self.preexec)
        self.readers = [threading.Thread(target=self._read, args=(s, t), daemon=True)
                        for s, t in ((self.proc.stdout, self.lines),
                                     (self.proc.stderr, self.errors))]
        for reader in self.readers:
            reader.start()

    def _started(self):
        try:
            self.wait_for(WATCHING, seconds=600)
            return True
        except AssertionError:
            self.proc.wait(timeout=60)
            for reader in self.readers:
                reader.join(timeout=10)
            return False

    def _read(self, stream, into):
        for raw in stream:
            with self.changed:
                into.append(raw.decode(errors="replace").rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def output(self):
        with self.changed:
            return "\n".join(self.lines)

    def count(self, text):
        with self.changed:
            return sum(text in line for line in self.lines)

    def wait_for(self, text, times=1, seconds=PATIENCE):
        deadline = time.monotonic() + seconds
        with self.changed:
            while sum(text in line for line in self.lines) < times:
                ended = not any(reader.is_alive() for reader in self.readers)
                if ended or time.monotonic() > deadline:
                    raise AssertionError(f"{text!r} x{times} never came:\n" +
                                         "\n".join(self.lines + self.errors))
                self.changed.wait(0.5)

    def settled(self, seconds=PATIENCE):
        """Waits until every cycle begun has ended, well or not."""
        deadline = time.monotonic() + seconds
        while True:
            with self.changed:
                begun = sum(CYCLE in line for line in self.lines)
                ended = sum(NEW_VERSION in line or STAYS in line or
                            "Error running container" in line for line in self.lines)
            if ended >= begun:
                return begun
            assert time.monotonic() < deadline, self.output()
            time.sleep(0.1)

    def reply(self):
        try:
            return get_root(self.port)
        except OSError:
            return b""

    def answer(self, seconds=PATIENCE):
        """The text this test's function on the watch's port answers now (after its start-up)."""
        return self._poll(lambda text: True, seconds)

    def wait_answer(self, text, seconds=PATIENCE):
        """Waits until the function answers `text`: the edit it waits for is built and runs."""
        self._poll(lambda answered: answered == text, seconds, f"never answered {text!r}")

    def _poll(self, wanted, seconds, failure="no answer of this test's function"):
        # Only a reply with this test's token counts: another program on the port (one that
        # shares it, or took it while no version held it) is never taken for this function.
        deadline = time.monotonic() + seconds
        reply = b""
        while time.monotonic() < deadline:
            reply = self.reply()
            match = re.search(rb"answer: (\S+) (.*)", reply)
            if match and match.group(1).decode() == self.token:
                text = match.group(2).decode()
                if wanted(text):
                    return text
            time.sleep(0.1)
        containers = self.fn.engine.docker("ps", "--format", "{{.Names}} {{.Ports}}").stdout
        raise AssertionError(f"{failure} on port {self.port}; last reply {reply!r}\n" +
                             self.output() + "\ncontainers:\n" + containers)

    def end(self, sig=signal.SIGINT):
        if sig is not None:
            self.proc.send_signal(sig)
        self.proc.wait(timeout=120)
        for reader in self.readers:
            reader.join(timeout=10)
        return self.proc.returncode

    def close(self):
        if self.proc.poll() is None:
            self.end()


def container_id(engine, name):
    done = engine.docker("inspect", "--format", "{{.Id}}", name)
    return done.stdout.strip() if done.returncode == 0 else None


def publishes(engine, port):
    return engine.docker("ps", "-q", "--filter", f"publish={port}").stdout.split()


@pytest.fixture
def fn(tmp_path, platform, engine):
    f = FunctionFolder(tmp_path, platform, engine)
    # The failure analysis comes from the local platform's marked stand-in of the AI service.
    f.ws.env.update(analysis_env(platform))
    f.token = uuid.uuid4().hex[:12]
    clear_slow_build(engine)
    edit(f, "one")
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
    fn.write("answer.txt", f"{fn.token} {text}\n")


def test_an_edit_is_answered_by_the_new_version_on_the_same_port(fn, watch, engine, tmp_path):
    assert watch.answer() == "one"
    first = fn.container()
    first_id = container_id(engine, first)
    edit(fn, "two")
    watch.wait_for(NEW_VERSION)
    watch.wait_answer("two")
    assert fn.container() == first  # the same name and port, a new container
    assert container_id(engine, first) != first_id
    assert watch.count(CYCLE) == 1  # one save is one change
    assert list((tmp_path / "vx").iterdir()) == []
    # The image the old version ran is gone with it: one image per function, whatever the edits.
    images = engine.docker("images", "-q").stdout.split()
    edit(fn, "three")
    watch.wait_for(NEW_VERSION, times=2)
    watch.wait_answer("three")
    # (removed just after the line is printed)
    deadline = time.monotonic() + PATIENCE
    while len(engine.docker("images", "-q").stdout.split()) != len(images):
        assert time.monotonic() < deadline, engine.docker("images").stdout
        time.sleep(0.2)

    assert watch.end() == 0
    assert "💬 Detect CTR+C!" in watch.lines
    assert fn.container() is None


def test_a_failed_build_keeps_the_old_version_and_says_why(fn, watch):
    fn.write(".buildx-fail", "handler.py:3: SyntaxError: invalid syntax\n")
    edit(fn, "broken")
    watch.wait_for("🧩 Compiling image... [FAIL]")
    watch.wait_for(STAYS)
    out = watch.output()
    assert "vexa-local build analysis" in out
    assert "handler.py:3: SyntaxError: invalid syntax" in out
    assert watch.answer() == "one"
    watch.settled()
    assert watch.count(NEW_VERSION) == 0

    (fn.folder / ".buildx-fail").unlink()
    watch.wait_for(NEW_VERSION)
    watch.wait_answer("broken")


# Each way the analysis can be missing, in one watch: the error lines and the reason after the
# failed line, and the running version stays.
@pytest.mark.parametrize("plain", [True, False], ids=["plain", "terminal"])
@pytest.mark.parametrize("way", NO_ANALYSIS)
def test_a_failed_build_without_analysis_shows_its_error_lines_and_why(fn, platform, way, plain):
    unavailable = UnavailableAnalysis(way, platform, cycles=3)
    w = Watch(fn, plain=plain, env=unavailable.env)
    try:
        assert w.answer() == "one"
        fn.write(".buildx-fail", "handler.py:3: SyntaxError: invalid syntax\n")
        w.wait_for(STAYS)
        w.settled()
        # Only the output of the last failed cycle: a marker written slowly may make two.
        lines = w.output().split("🧩 Compiling image... [FAIL] → generating error report, "
                                 "please wait...\n")[-1].splitlines()
        patterns = (failed_step_lines(["handler.py:3: SyntaxError: invalid syntax"]) +
                    [unavailable.reason, re.escape(STAYS)])
        assert len(lines) == len(patterns), w.output()
        for line, pattern in zip(lines, patterns):
            assert re.fullmatch(pattern, line), (line, pattern)
        assert w.answer() == "one"
    finally:
        w.close()
        unavailable.close()


def test_a_burst_of_writes_is_one_cycle_and_noise_is_none(fn, watch):
    # The writes come faster than the quiet period, unless this process is held up: each hold-up
    # of that length may begin a cycle of its own, and only those.
    began, ended = [], []
    for n in range(50):
        began.append(time.monotonic())
        edit(fn, f"burst {n}")
        ended.append(time.monotonic())
    holdups = sum(ended[i + 1] - began[i] >= QUIET for i in range(len(began) - 1))
    watch.wait_answer("burst 49")
    cycles = watch.settled()
    assert 1 <= cycles <= 1 + holdups, (cycles, holdups)

    # An editor's swap, backup, lock and probe files, version-control data and the record's
    # saves: none of them changes what is built. A real change after them makes one cycle,
    # not two.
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
    time.sleep(1.5)  # long past the quiet period: a cycle of the noise would have begun
    # A folder made later is watched too.
    (fn.folder / "lib").mkdir()
    watch.wait_for(NEW_VERSION, times=cycles + 1)
    assert watch.settled() == cycles + 1
    fn.write("lib/util.py", "x = 1\n")
    watch.wait_for(NEW_VERSION, times=cycles + 2)
    assert watch.settled() == cycles + 2


def test_changes_during_a_build_make_exactly_one_more_cycle(fn, watch, engine):
    fn.write(".buildx-slow", "hold\n")
    slow_build_pid(engine, seconds=PATIENCE)  # the build that began holds until released
    for n in range(5):
        edit(fn, f"during {n}")
    (fn.folder / ".buildx-slow").unlink()
    release_build(engine)
    watch.wait_answer("during 4")
    watch.wait_for(NEW_VERSION, times=2)
    time.sleep(1.5)  # long past the quiet period: a third cycle would have begun
    assert watch.settled() == 2


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_a_stop_during_a_build_leaves_nothing_behind(fn, watch, engine, tmp_path, sig):
    fn.write(".buildx-slow", "hold\n")
    builder = slow_build_pid(engine, seconds=PATIENCE)
    port = watch.port
    assert watch.end(sig) == 0
    assert "💬 Detect CTR+C!" in watch.lines
    assert gone(builder, seconds=60)
    assert list((tmp_path / "vx").iterdir()) == []
    assert fn.container() is None
    assert publishes(engine, port) == []


# Closing the terminal ends the watch as Ctrl+C does: the container goes and frees its port.
def test_a_closed_terminal_removes_the_container(fn, watch, engine):
    assert watch.answer() == "one"
    port = watch.port
    assert publishes(engine, port) != []
    assert watch.end(signal.SIGHUP) == 0
    assert "💬 Detect CTR+C!" in watch.lines
    assert "😎 Function successfully stopped!" in watch.lines
    assert fn.container() is None
    assert publishes(engine, port) == []


def test_a_hang_up_ignored_by_whoever_started_it_stays_ignored(fn):
    # As `nohup` leaves it: whoever started the program chose that it goes on.
    w = Watch(fn, preexec=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
    try:
        w.proc.send_signal(signal.SIGHUP)
        edit(fn, "still watched")
        w.wait_answer("still watched")
        assert w.proc.poll() is None
        assert "💬 Detect CTR+C!" not in w.lines
    finally:
        w.close()
    assert fn.container() is None


def move_away(fn):
    fn.folder.rename(fn.folder.with_name("moved"))


def move_parent(fn):
    fn.ws.cwd.rename(fn.ws.cwd.with_name("work-moved"))


def delete(fn):
    shutil.rmtree(fn.folder)


@pytest.mark.parametrize("change", [move_away, move_parent, delete])
def test_a_folder_moved_away_or_deleted_ends_the_watch(fn, watch, engine, change):
    assert watch.answer() == "one"
    port = watch.port
    folder = str(fn.folder)
    change(fn)
    assert watch.end(None) == 1
    assert (f"🚚 The function folder was moved or deleted, watching ends → {folder}"
            in watch.lines), watch.output()
    assert "😎 Function successfully stopped!" in watch.lines
    assert watch.count(CYCLE) == 0  # nothing is built from the moved copy
    assert fn.container() is None
    assert publishes(engine, port) == []


def test_logs_go_on_with_the_new_version(fn):
    w = Watch(fn, "--logs")
    try:
        w.wait_for("stand-in function listening on 8080")
        w.wait_for("tick 2")
        edit(fn, "two")
        w.wait_for(NEW_VERSION)
        w.wait_for("stand-in function listening on 8080", times=2)
        assert w.count("📝 Logs → will appear here 👇") == 1
        w.wait_answer("two")
    finally:
        w.close()
