"""Shared pieces of the local-run tests: a signed-in function folder whose vxcli talks to the
private engine, and waits on what the engine and the container do."""
import subprocess
import time
from pathlib import Path

from engine_env import free_port, get_root  # noqa: F401  (free_port: for the tests)
from vx import signed_in_workspace


class FunctionFolder:
    """A signed-in workspace with a function folder made by `function init`. Python folders get
    the stand-in's echo image; Go folders are compiled for real."""

    def __init__(self, root: Path, platform, engine, name="hello", offline=False, lang="py"):
        self.ws = signed_in_workspace(root, platform)
        self.engine = engine
        # The builder's emulator set-up is skipped: the build's platform is this machine's.
        self.ws.env.update(engine.env, BUILDER="skip")
        args = ["function", "init", "-n", name, "-l", lang, "-d", "local run"]
        if offline:
            args.append("--offline")
        r = self.ws.run(*args)
        assert r.status == 0, (r.out, r.err)
        self.folder = self.ws.cwd / name
        self.name = name
        self.lang = lang

    def run(self, *args, **kw):
        return self.ws.run(*args, cwd=self.folder, **kw)

    def popen(self, *args):
        return subprocess.Popen([BIN, *args], cwd=self.folder, env=self.ws.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def container(self):
        """The function's running container name, or None."""
        for name in self.engine.running():
            if name.startswith("vx-") and name.endswith(f"-{self.name}-{self.lang}"):
                return name
        return None


from vx import BIN  # noqa: E402


def http_get(port, seconds=20):
    """The reply to GET / on 127.0.0.1:port, retried until the container answers."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            data = get_root(port)
            if data:
                return data
        except OSError:
            pass
        time.sleep(0.2)
    return b""


def read_until(stream, marker: bytes, seconds=30):
    """Bytes read from `stream` up to and including the first line holding `marker`."""
    seen = b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        line = stream.readline()
        if not line:
            break
        seen += line
        if marker in line:
            return seen
    raise AssertionError(f"{marker!r} never came; got {seen!r}")


def wait_gone(engine, name, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if engine.docker("inspect", name).returncode != 0:
            return True
        time.sleep(0.2)
    return False


def slow_build_pid(engine, seconds=60):
    """The stand-in's process ID once it waits in a slow build (the .buildx-slow marker)."""
    pid_file = Path(engine.env["DOCKER_CONFIG"]) / "buildx-standin" / "slow-build.pid"
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            text = pid_file.read_text()
            if text.endswith("\n"):
                return int(text)
        except FileNotFoundError:
            pass
        time.sleep(0.1)
    raise AssertionError("the slow build never began")


def gone(pid, seconds=15):
    """Whether process `pid` ended (a zombie counts as ended) within the wait."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except (FileNotFoundError, ProcessLookupError):
            return True
        if state in ("Z", "X"):
            return True
        time.sleep(0.1)
    return False


def clear_slow_build(engine):
    """Forgets the pid file of an earlier slow build, which a killed stand-in leaves."""
    (Path(engine.env["DOCKER_CONFIG"]) / "buildx-standin" / "slow-build.pid").unlink(
        missing_ok=True)
