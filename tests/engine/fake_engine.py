"""A stand-in Docker engine on a unix socket for failures the real one cannot produce on
demand: cut frames, replies that are not JSON, odd version headers. Each path prefix gets a
scripted raw reply (None: no reply at all, the connection held open); every request line is
recorded."""
import struct

from stand_in_server import HeadServer


def frame(kind, payload: bytes, announced=None):
    return struct.pack(">BxxxI", kind, len(payload) if announced is None else announced) + payload


def reply(status=200, body=b"", headers=None, length=True):
    head = [f"HTTP/1.1 {status} X"]
    for name, value in (headers or {}).items():
        head.append(f"{name}: {value}")
    if length:
        head.append(f"Content-Length: {len(body)}")
    head.append("Connection: close")
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body


class FakeEngine:
    def __init__(self, path, api_version="1.41"):
        self.path = str(path)
        self.requests = []
        self.routes = {}
        self.ping_headers = {"API-Version": api_version} if api_version is not None else {}
        self.server = HeadServer(self.path, self._answer)

    def _answer(self, connection, head):
        line = head.split(b"\r\n", 1)[0].decode()
        self.requests.append(line)
        target = line.split(" ")[1]
        if target == "/_ping":
            connection.sendall(reply(200, b"OK", self.ping_headers))
            return
        for prefix, raw in self.routes.items():
            if prefix in target:
                if raw is None:  # a silent engine: holds the connection, says nothing
                    while connection.recv(65536):
                        pass
                    return
                connection.sendall(raw)
                return
        connection.sendall(reply(404, b'{"message":"no such thing"}'))

    @property
    def host(self):
        return f"unix://{self.path}"

    def close(self):
        self.server.close()
