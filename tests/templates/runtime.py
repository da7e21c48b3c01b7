"""Shared helpers for the template runtime tests.

Each language test lays out a build directory the way `function deploy` does (runtime wrapper at
the top, the starter function under `function/`), builds or installs it with the language's own
toolchain, runs the wrapper server on loopback and talks HTTP to it.
"""

import contextlib
import http.client
import fcntl
import os
import shutil
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

READY_PATH = "/_/ready"


def source_dir():
    """Repository root (VX_SOURCE_DIR under ctest, else derived from this file's place)."""
    return Path(os.environ.get("VX_SOURCE_DIR") or Path(__file__).resolve().parents[2])


def build_dir():
    """The CMake build directory, or a private folder when the tests run outside ctest."""
    env = os.environ.get("VX_BUILD_DIR")
    if env:
        return Path(env)
    path = source_dir() / "build-tpl"
    path.mkdir(exist_ok=True)
    return path


def require_tool(name, why=""):
    """Path of a toolchain program; a missing one fails the test loudly instead of skipping it."""
    path = shutil.which(name)
    if not path:
        pytest.fail(f"'{name}' is not on PATH{': ' + why if why else ''}; "
                    "install the language toolchain to run the template tests", pytrace=False)
    return path


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_is_free(port):
    """True when a server could listen on 127.0.0.1:port (connections in TIME_WAIT do not count,
    as servers set SO_REUSEADDR)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
        return True


def request(port, method="GET", path="/", body=None, headers=None, timeout=30):
    """One HTTP request to 127.0.0.1:port. Returns (status, headers, body bytes).

    headers is an http.client.HTTPMessage: `.get(name)` is case-insensitive. No header is added
    that the caller did not ask for except Host and, with a body, Content-Length, so a test can
    send a request without Content-Type.
    """
    if isinstance(body, str):
        body = body.encode()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.putrequest(method, path, skip_accept_encoding=True)
        for name, value in (headers or {}).items():
            conn.putheader(name, value)
        if body is not None:
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        resp = conn.getresponse()
        return resp.status, resp.headers, resp.read()
    finally:
        conn.close()


def wait_ready(proc, port, timeout=60, log=None):
    """Polls GET /_/ready until the server answers with any HTTP status; fails if it dies first."""
    deadline = time.monotonic() + timeout
    while True:
        if proc.poll() is not None:
            pytest.fail(f"server exited with status {proc.returncode} before answering "
                        f"{READY_PATH}{_log_tail(log)}", pytrace=False)
        try:
            return request(port, "GET", READY_PATH, timeout=5)
        except OSError:
            pass
        if time.monotonic() > deadline:
            pytest.fail(f"server did not answer {READY_PATH} on port {port} within "
                        f"{timeout}s{_log_tail(log)}", pytrace=False)
        time.sleep(0.1)


def _log_tail(log):
    if not log or not Path(log).exists():
        return ""
    text = Path(log).read_text(errors="replace")
    return "\n--- server output ---\n" + text[-4000:]


def start_server(cmd, port, cwd=None, env=None, timeout=60, log=None):
    """Starts cmd and waits until it answers GET /_/ready on port.

    Returns the Popen; its output goes to `log` (a path) when given, so a failing test can show
    it. The caller stops it with stop_server (or use `serving`).
    """
    out = open(log, "wb") if log else subprocess.DEVNULL
    try:
        proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True)
    finally:
        if log:
            out.close()
    try:
        wait_ready(proc, port, timeout, log)
    except BaseException:
        stop_server(proc)
        raise
    return proc


def stop_server(proc, timeout=10):
    """Terminates the server's whole process group (runtimes such as yarn or bundler fork)."""
    if proc.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, 15)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(proc.pid, 9)
            proc.wait()


@contextlib.contextmanager
def serving(cmd, port, cwd=None, env=None, timeout=60, log=None):
    proc = start_server(cmd, port, cwd, env, timeout, log)
    try:
        yield proc
    finally:
        stop_server(proc)


def export_tool():
    """Path of vx-template-export in the build directory; the tests need the built program."""
    env = os.environ.get("VX_BUILD_DIR")
    if not env:
        raise RuntimeError("VX_BUILD_DIR is not set: run the template tests through ctest")
    tool = Path(env) / "vx-template-export"
    if not (tool.is_file() and os.access(tool, os.X_OK)):
        raise RuntimeError(f"{tool} is missing: build the project first")
    return tool


def export(kind, code, dest):
    """Copies files out of the program's template store, through the program's own code.

    kind "template" or "source": the starter template or runtime wrapper of language `code`
    into the existing folder dest. kind "function": `code` is a function folder, copied under
    dest/function as a build does.
    """
    if kind not in ("template", "source", "function"):
        raise ValueError(f"unknown export kind {kind!r}")
    subprocess.run([str(export_tool()), kind, str(code), str(dest)], check=True)


def layout_build_dir(code, workdir):
    """Builds what `function init` then `function deploy` would: returns the build directory.

    The starter template goes into workdir/fn, the build directory is workdir/build with the
    runtime wrapper at the top and a copy of the function under function/.
    """
    workdir = Path(workdir)
    fn = workdir / "fn"
    build = workdir / "build"
    fn.mkdir(parents=True)
    build.mkdir(parents=True)
    export("template", code, fn)
    export("source", code, build)
    export("function", fn, build)
    return build


def dockerfile_instructions(text):
    """[(INSTRUCTION, arguments)] of a Dockerfile, read as docker's parser reads it.

    Continuation lines are joined (the backslash and the line break are dropped), comment lines
    are skipped, also inside a continued instruction, and parser directives are ignored.
    """
    instructions = []
    pending = None
    for line in text.splitlines():
        stripped = line.strip()
        if stripped.startswith("#") or (pending is None and not stripped):
            continue
        continued = line.rstrip().endswith("\\")
        part = line.rstrip()[:-1] if continued else line
        pending = part if pending is None else pending + part
        if not continued:
            instructions.append(_instruction(pending))
            pending = None
    if pending is not None:
        instructions.append(_instruction(pending))
    return instructions


def _instruction(text):
    name, *args = text.strip().split(None, 1)
    return name.upper(), (args[0].strip() if args else "")


def wait_port_unused(port, timeout=20):
    """Waits until nothing accepts connections on the port, so requests reach our server.

    A bind test would also trip over the TIME_WAIT leftovers of the previous server.
    """
    import pytest

    deadline = time.monotonic() + timeout
    while True:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) != 0:
                return
        if time.monotonic() > deadline:
            pytest.fail(f"port {port} is taken by another program", pytrace=False)
        time.sleep(0.2)


@contextlib.contextmanager
def hold_port(port):
    """Holds a fixed port that several wrappers want, across test processes."""
    lock_path = build_dir() / "template-cache" / f"port-{port}.lock"
    lock_path.parent.mkdir(parents=True, exist_ok=True)
    with open(lock_path, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def fixed_port_lock(port):
    """A module-wide fixture `port_lock` holding `port` while the module's tests run, for
    wrappers that all listen on one fixed port (the watchdog's upstream_url points there)."""
    @pytest.fixture(scope="module", name="port_lock")
    def lock():
        with hold_port(port):
            yield
    return lock


@contextlib.contextmanager
def fixed_port_servers(base, tmp_path, port):
    """Starts wrappers one after another on a fixed port, each in a fresh copy of the build
    directory `base`, and stops them all on leaving.

    Yields start(cmd, prepare=None, env=None) -> (proc, log): `prepare(build)` changes the copy
    (a handler of the test's own, say) before the server starts in it.
    """
    procs = []

    def start(cmd, prepare=None, env=None):
        build = tmp_path / f"build{len(procs)}"
        shutil.copytree(base, build, symlinks=True)
        if prepare is not None:
            prepare(build)
        wait_port_unused(port)
        log = tmp_path / f"server{len(procs)}.log"
        proc = start_server(cmd, port, cwd=build, env=env, log=log)
        procs.append(proc)
        return proc, log

    try:
        yield start
    finally:
        for proc in procs:
            stop_server(proc)


def assert_answers_sample_text(port, method, path, body, text):
    """The starter handler's reply: status 200 with its sample text as UTF-8 plain text.
    Returns the reply's headers for checks of the language's own."""
    status, headers, got = request(port, method, path, body=body)
    assert (status, got) == (200, text)
    assert headers.get("Content-Type") == "text/plain; charset=utf-8"
    return headers
