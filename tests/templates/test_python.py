"""Python runtime wrapper (Flask under waitress) run in a venv on loopback around handlers."""

import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from runtime import (assert_answers_sample_text, build_dir, fixed_port_lock,  # noqa: E402
                     fixed_port_servers, layout_build_dir, request, require_tool)

PORT = 5000  # fixed by the wrapper: the watchdog's upstream_url points there
HELLO = b"Hello from Python by Vexa!"


def wrapper_requirements(build):
    # tox only serves the image's own test stage; the server needs the rest.
    lines = (build / "requirements.txt").read_text().splitlines()
    return [line for line in lines if line.strip() and not line.startswith("tox")]


def make_venv(requirements):
    """A venv with the wrapper's packages, made once per requirement set under the build dir."""
    digest = hashlib.sha256("\n".join(requirements).encode()).hexdigest()[:16]
    venv = build_dir() / "template-cache" / f"py-{digest}"
    python = venv / "bin" / "python"
    if (venv / ".complete").exists():
        return python
    shutil.rmtree(venv, ignore_errors=True)
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True)
    subprocess.run([str(python), "-m", "pip", "install", "-q", "--disable-pip-version-check",
                    *requirements], check=True)
    (venv / ".complete").touch()
    return python


# The Ruby wrapper wants the same port.
port_lock = fixed_port_lock(PORT)


@pytest.fixture(scope="module")
def base_layout(tmp_path_factory, port_lock):
    require_tool("python3")
    build = layout_build_dir("py", tmp_path_factory.mktemp("py"))
    python = make_venv(wrapper_requirements(build))
    return build, python


@pytest.fixture
def start(base_layout, tmp_path):
    """Starts the wrapper around the starter handler or a given handler text; returns (proc, log)."""
    base, python = base_layout
    with fixed_port_servers(base, tmp_path, PORT) as start_copy:
        def run(handler=None, env=None, unset=()):
            def prepare(build):
                # The image creates it; without it `function` would be a namespace package.
                (build / "function" / "__init__.py").touch()
                if handler is not None:
                    (build / "function" / "handler.py").write_text(handler)
            full_env = dict(os.environ, **(env or {}))
            for name in unset:
                full_env.pop(name, None)
            return start_copy([str(python), "index.py"], prepare, full_env)

        yield run


def test_wrapper_and_starter_requirements(base_layout):
    build, _ = base_layout
    assert (build / "function" / "requirements.txt").stat().st_size == 0
    assert (build / "requirements.txt").read_text().split() == ["flask", "waitress", "tox==3.*"]


@pytest.mark.parametrize("method,path,body", [
    ("GET", "/", None),
    ("POST", "/", None),
    ("PUT", "/some/path?x=1", "ignored"),
    ("PATCH", "/", None),
    ("DELETE", "/x", None),
])
def test_starter_handler_answers_sample_text(start, method, path, body):
    start()
    assert_answers_sample_text(PORT, method, path, body, HELLO)


def test_ready_path_does_not_call_handler(start, tmp_path):
    marker = tmp_path / "called"
    start(f"""
def handle(event, context):
    with open({str(marker)!r}, "a") as f:
        f.write("x")
    return {{"body": "handled"}}
""")
    status, _, body = request(PORT, "GET", "/_/ready")
    assert (status, body) == (200, b"")
    assert not marker.exists()
    assert request(PORT, "GET", "/ready")[2] == b"handled"
    assert marker.read_text() == "x"


# handler's return expression -> (status, body, {header: value or None for absent})
RETURN_CASES = {
    "nothing": ("None", 200, b"", {}),
    "empty dictionary": ("{}", 200, b"", {}),
    "status only": ('{"statusCode": 204}', 204, b"", {}),
    "status None means 200": ('{"statusCode": None, "body": "x"}', 200, b"x", {}),
    "status 0 means 200": ('{"statusCode": 0, "body": "x"}', 200, b"x", {}),
    "dictionary body is JSON": (
        '{"statusCode": 201, "body": {"a": 1, "b": [True, None]}}',
        201, {"a": 1, "b": [True, None]}, {"Content-Type": "application/json"}),
    "number body is text": ('{"body": 42}', 200, b"42", {}),
    "bytes body unchanged": ('{"body": b"\\x00\\xffraw"}', 200, b"\x00\xffraw", {}),
    "header dictionary": (
        '{"body": "x", "headers": {"X-One": "1", "Content-Type": "text/csv"}}',
        200, b"x", {"X-One": "1", "Content-Type": "text/csv"}),
    "header list unchanged": (
        '{"body": "x", "headers": [("X-One", "1"), ("X-Two", "2")]}',
        200, b"x", {"X-One": "1", "X-Two": "2"}),
    "error status": ('{"statusCode": 503, "body": "down"}', 503, b"down", {}),
}


@pytest.mark.parametrize("case", RETURN_CASES.values(), ids=RETURN_CASES.keys())
def test_response_formatting(start, case):
    expr, want_status, want_body, want_headers = case
    start(f"def handle(event, context):\n    return {expr}\n")
    status, headers, body = request(PORT, "POST", "/")
    assert status == want_status
    assert (json.loads(body) if isinstance(want_body, dict) else body) == want_body
    for name, value in want_headers.items():
        assert headers.get(name) == value


def test_event_and_context(start):
    start("""
def handle(event, context):
    return {"body": {
        "body": event.body.hex(),
        "is_bytes": isinstance(event.body, bytes),
        "method": event.method,
        "query": dict(event.query),
        "path": event.path,
        "header": event.headers.get("X-Custom"),
        "hostname": context.hostname,
    }}
""", env={"HOSTNAME": "fn-host"})
    status, _, body = request(PORT, "PUT", "/a/b?x=1&y=two", body=b"\x01\x02",
                              headers={"X-Custom": "yes", "Content-Type": "image/png"})
    assert status == 200
    assert json.loads(body) == {"body": "0102", "is_bytes": True, "method": "PUT",
                                "query": {"x": "1", "y": "two"}, "path": "/a/b",
                                "header": "yes", "hostname": "fn-host"}


def test_hostname_defaults_to_localhost(start):
    start("def handle(event, context):\n    return {'body': context.hostname}\n",
          unset=["HOSTNAME"])
    assert request(PORT, "GET", "/")[2] == b"localhost"


@pytest.mark.parametrize("write_timeout,shown", [("7s", "7s"), (None, "None")])
def test_sigterm_message_and_exit(start, write_timeout, shown):
    env = {"write_timeout": write_timeout} if write_timeout else {}
    proc, log = start(env=env)
    os.killpg(proc.pid, signal.SIGTERM)
    assert proc.wait(timeout=10) == 0
    assert f"Function got SIGTERM, draining for up to: {shown}\n" in log.read_text()


def test_sigterm_lets_a_running_request_finish(start):
    proc, log = start("""
import time

def handle(event, context):
    time.sleep(1.5)
    return {"body": "finished" * 200000}
""", env={"write_timeout": "5s"})
    result = {}
    worker = threading.Thread(target=lambda: result.update(answer=request(PORT, "GET", "/slow")))
    worker.start()
    time.sleep(0.5)
    os.killpg(proc.pid, signal.SIGTERM)
    worker.join(10)
    # A large body: the server is still sending it after the handler has returned.
    assert result["answer"][:3:2] == (200, b"finished" * 200000)
    assert proc.wait(timeout=10) == 0
