"""Peers that take the connection and then say nothing, or never complete it: every request ends
with a line naming the limit it ran into, instead of waiting forever. The limits are shortened
through their settings."""
import socket

import pytest

from stand_in_server import accept_each, read_head
from vx import Workspace

FAR = "2099-01-01T00:00:00Z"


class SilentPeer:
    """Accepts every connection and reads what arrives, answering nothing; with `head`, sends a
    reply head and then falls silent in the middle of the body."""

    def __init__(self, head=b""):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}"
        self.head = head
        self.connections = []
        accept_each(self.listener, self._hold, self.connections)

    def _hold(self, connection):
        try:
            if read_head(connection) is None:
                return
            if self.head:
                connection.sendall(self.head)
            while connection.recv(65536):
                pass
        except OSError:
            pass

    def close(self):
        self.listener.close()
        for connection in self.connections:
            connection.close()


class FullBacklog:
    """A port whose queue of pending connections is full: a new connection is never completed."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(0)
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}"
        self.fillers = []
        for _ in range(4):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(self.listener.getsockname())
            self.fillers.append(s)

    def close(self):
        for s in self.fillers:
            s.close()
        self.listener.close()


def signed_in_at(tmp_path, url):
    ws = Workspace(tmp_path, env={"VX_API_URL": url, "VX_IDLE_LIMIT": "2",
                                  "VX_CONNECT_LIMIT": "2"})
    ws.write_config("user:\n    id: u1\n    apiKey: 3f2b8c1e-4d5a-4b6c-9d7e-8f9a0b1c2d3e\n"
                    f"    email: a@b.test\naccess_token:\n    token: t\n    expiry: {FAR}\n"
                    f"server: {url}\n")
    return ws


# peer started for the test -> the line the command ends with
PEERS = {
    "silent after the request": (SilentPeer, "⌛ Nothing received for 2 s, giving up\n"),
    "silent in the body": (
        lambda: SilentPeer(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"total"),
        "⌛ Nothing received for 2 s, giving up\n"),
    "connection never completed": (FullBacklog, "⌛ No connection made within 2 s, giving up\n"),
}


@pytest.mark.parametrize("case", PEERS.values(), ids=PEERS.keys())
def test_a_peer_that_never_answers_ends_the_command_with_its_line(tmp_path, case):
    start_peer, line = case
    peer = start_peer()
    try:
        ws = signed_in_at(tmp_path, peer.url)
        r = ws.run("--plain", "function", "list", timeout=20)
    finally:
        peer.close()
    assert r.status == 1, r.out
    assert line in r.out, r.out
