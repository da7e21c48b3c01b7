"""Shared pieces of the local-run tests: a signed-in function folder whose vxcli talks to the
private engine, waits on what the engine and the container do, ports that other programs do
not take by chance, and the build-log analysis made unavailable in each way."""
import base64
import os
import re
import socket
import subprocess
import tempfile
import time
from pathlib import Path

from engine_env import AI_TOKEN, free_port, get_root  # noqa: F401  (free_port: for the tests)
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

    def write(self, relative, text):
        """Writes a file of the function folder in one step, as an editor's save does: made
        beside the folder and renamed into it, so that a watch sees one change, never an empty
        or half-written file, however slowly this process runs."""
        target = self.folder / relative
        fd, temporary = tempfile.mkstemp(dir=self.ws.cwd, prefix=".edit-")
        with os.fdopen(fd, "w") as out:
            out.write(text)
        os.chmod(temporary, 0o644)
        os.replace(temporary, target)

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
    """Forgets the pid file of an earlier slow build, which a killed stand-in leaves, and a
    release nobody took."""
    state = Path(engine.env["DOCKER_CONFIG"]) / "buildx-standin"
    (state / "slow-build.pid").unlink(missing_ok=True)
    (state / "release").unlink(missing_ok=True)


def release_build(engine):
    """Lets a build held by a .buildx-slow marker of "hold" go on."""
    state = Path(engine.env["DOCKER_CONFIG"]) / "buildx-standin"
    state.mkdir(parents=True, exist_ok=True)
    (state / "release").write_text("")


# The same port choice under the name the watch tests know it by.
quiet_port = free_port


def port_was_taken(port, output):
    """Whether a start that failed with `output` did so because `port` was taken meanwhile:
    the container could not start, and something holds the port now."""
    if "Port %d is already in use" % port in output:
        return True
    if "Error running container" not in output:
        return False
    with socket.socket() as s:
        try:
            s.bind(("0.0.0.0", port))
        except OSError:
            return True
    return False


def start_function(fn, *args, prefix=(), attempts=5, **kw):
    """`function start ARGS -p PORT` in `fn` on a free port, started again on another port when
    the one chosen was taken meanwhile; returns the last run's result and its port."""
    for _ in range(attempts):
        port = free_port()
        r = fn.run(*prefix, "function", "start", *args, "-p", str(port), **kw)
        if r.status == 0 or not port_was_taken(port, r.out + r.err):
            break
    return r, port


def analysis_env(platform):
    """vxcli's settings for the platform's stand-in of the analysis service."""
    return {"VX_AI_URL": platform.url + "/ai/v1",
            "VX_AI_TOKEN": base64.b64encode(AI_TOKEN.encode()).decode()}


# The ways the analysis of a failed build can be unavailable, and the reason line each ends
# with (a regular expression, the addresses filled in).
NO_ANALYSIS = ["no token", "unreachable", "error reply", "time-out", "no choices"]


class UnavailableAnalysis:
    """The build-log analysis made unavailable in one way for a run: `env` for vxcli, `reason`
    the pattern of the line that says why, `asked` whether the service gets a request. Sockets
    that make a way are held until close(): a refusing port is bound and never listens, a silent
    one listens and never reads, so no other program can stand in for them meanwhile."""

    def __init__(self, way, platform, cycles=1):
        self.sockets = []
        origin = re.escape(platform.url)
        self.env = analysis_env(platform)
        self.asked = way in ("error reply", "no choices")
        if way == "no token":
            self.env["VX_AI_TOKEN"] = ""
            self.reason = re.escape("no analysis service token is set (VX_AI_TOKEN)")
        elif way == "unreachable":
            port = self._socket(listen=False)
            self.env["VX_AI_URL"] = f"http://127.0.0.1:{port}/v1"
            self.reason = (r"the analysis service could not be reached \([^)]+\) → " +
                           re.escape(f"http://127.0.0.1:{port}"))
        elif way == "error reply":
            self.env["VX_AI_TOKEN"] = base64.b64encode(b"not-the-token").decode()
            self.reason = (r"the analysis service answered with status 401 "
                           r"\(Incorrect API key provided\) → " + origin)
        elif way == "time-out":
            port = self._socket(listen=True)
            self.env.update(VX_AI_URL=f"http://127.0.0.1:{port}/v1", VX_AI_LIMIT="1")
            self.reason = (re.escape("the analysis service did not answer within 1 s "
                                     "(VX_AI_LIMIT) → ") + re.escape(f"http://127.0.0.1:{port}"))
        elif way == "no choices":
            platform.script("POST", "/ai/v1/chat/completions", 200,
                            {"id": "x", "choices": []}, times=cycles)
            self.reason = re.escape("the analysis service's answer held no explanation → ") + origin
        else:
            raise ValueError(way)
        self.reason = "🤖 No error report: " + self.reason

    def _socket(self, listen):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        if listen:
            s.listen(8)
        self.sockets.append(s)
        return s.getsockname()[1]

    def close(self):
        for s in self.sockets:
            s.close()


def failed_step_lines(marker_lines):
    """The lines a failed build shows of itself when no analysis comes: the stand-in's failed
    step, its marker's lines and the builder's own error lines, as regular expressions."""
    step = r"#\d+"
    lines = [re.escape("📜 The build's error lines:"), r"   " + step + r" \[\d+/\d+\] .+"]
    lines += [r"   " + step + r" 0\.512 " + re.escape(line) for line in marker_lines]
    lines += [r"   " + step + r" ERROR: process .* did not complete successfully: exit code: 1",
              r"   ERROR: failed to solve: process .* did not complete successfully: exit code: 1"]
    return lines


def analysis_requests(platform):
    return [q for q in platform.requests() if q["path"].endswith("/chat/completions")]
