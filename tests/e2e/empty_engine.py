"""An engine on a unix socket that runs nothing, for commands that ask the engine where no real
one runs: it answers the version check, lists no container and knows none by name."""
from stand_in_server import HeadServer


def _reply(status, body):
    return (f"HTTP/1.1 {status} X\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode() + body


def _answer(connection, head):
    target = head.split(b" ", 2)[1].split(b"?")[0]
    if target == b"/_ping":
        connection.sendall(_reply(200, b"OK"))
    elif target.endswith(b"/containers/json"):
        connection.sendall(_reply(200, b"[]"))
    else:
        connection.sendall(_reply(404, b'{"message":"No such container"}'))


class EmptyEngine:
    def __init__(self, path):
        self.server = HeadServer(path, _answer)
        self.host = f"unix://{path}"

    def close(self):
        self.server.close()
