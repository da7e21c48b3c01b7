"""An engine that cannot be asked is a failure that names its address and the reason, never an
answer of "nothing running": no socket, a socket nobody listens on, an engine that wants TLS,
and an engine that answers the container requests with an error."""
import socket

import pytest

from fake_engine import FakeEngine, reply
from function_helpers import make_record, write_record
from stand_in_server import HeadServer
from vx import signed_in_workspace

FUNCTION_ID = "0123456789abcdef01234567"
HTTPS_WANTED = b"Client sent an HTTP request to an HTTPS server.\n"


class TlsWantingEngine:
    """Answers every request on loopback as an engine that serves TLS alone answers plain HTTP."""

    def __init__(self):
        self.server = HeadServer(("127.0.0.1", 0), self._answer)
        self.host = f"tcp://127.0.0.1:{self.server.port}"

    @staticmethod
    def _answer(connection, head):
        connection.sendall(reply(400, HTTPS_WANTED))

    def close(self):
        self.server.close()


@pytest.fixture(params=["missing socket", "refused", "TLS wanted", "error answer"])
def unasked(request, tmp_path):
    """(DOCKER_HOST, the reason vxcli must give) for each way of not being answered."""
    kind = request.param
    if kind == "missing socket":
        path = tmp_path / "none.sock"
        yield f"unix://{path}", f"No such file or directory ({path})"
    elif kind == "refused":
        path = tmp_path / "deaf.sock"
        s = socket.socket(socket.AF_UNIX)
        s.bind(str(path))  # bound but never listening: every connection is refused
        yield f"unix://{path}", f"Connection refused ({path})"
        s.close()
    elif kind == "TLS wanted":
        e = TlsWantingEngine()
        yield e.host, "it answered 400: " + HTTPS_WANTED.decode().strip()
        e.close()
    else:
        e = FakeEngine(tmp_path / "e.sock")
        e.routes["/containers/"] = reply(500, b'{"message":"database is \\u001b[2Jlocked"}')
        yield e.host, "it answered 500: database is \\x1b[2Jlocked"
        e.close()


@pytest.fixture
def ws(tmp_path, platform):
    w = signed_in_workspace(tmp_path, platform)
    w.env.update(DOCKER_CONFIG=str(tmp_path / "docker-config"))
    write_record(w.cwd, make_record(FUNCTION_ID, name="hello"))
    (w.cwd / "handler.go").write_text("package main\n")
    return w


@pytest.mark.parametrize("args", [
    ["status"], ["status", "--json"], ["function", "logs"], ["function", "stop"],
    ["function", "start"], ["function", "info", "--json"]])
def test_commands_say_the_engine_could_not_be_asked(ws, unasked, args):
    host, reason = unasked
    r = ws.run(*args, env={"DOCKER_HOST": host}, timeout=60)
    assert r.status == 1, (r.out, r.err)
    assert r.err.splitlines()[-1] == f"🐋 Unable to ask the Docker engine at {host} → {reason}"
    assert "You don't have any function running" not in r.out + r.err
    assert "No container for function running" not in r.out + r.err
    if "--json" in args:
        assert r.out == ""


def test_info_shows_the_record_and_says_running_is_unknown(ws, unasked):
    host, reason = unasked
    r = ws.run("function", "info", env={"DOCKER_HOST": host})
    assert r.status == 1
    lines = r.out.splitlines()
    assert lines[0] == f"📌 ID → {FUNCTION_ID}"
    assert lines[-2].startswith("📡 Registered →")
    assert lines[-1] == "📦 Running → unknown, the Docker engine could not be asked"
    assert r.err == f"🐋 Unable to ask the Docker engine at {host} → {reason}\n"


def test_delete_needs_no_engine(ws, unasked):
    host, _ = unasked
    r = ws.run("function", "delete", env={"DOCKER_HOST": host}, input="n\n")
    assert "Unable to ask the Docker engine" not in r.err
    assert "🚨 This action cannot be undone!" in r.out, (r.out, r.err)
