"""A stand-in Docker engine on a unix socket for failures the real one cannot produce on
demand: cut frames, replies that are not JSON, odd version headers. Each path prefix gets a
scripted raw reply (None: no reply at all, the connection held open); every request line is
recorded."""
import socketserver
import struct
import threading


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
        engine = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                data = b""
                while b"\r\n\r\n" not in data:
                    chunk = self.request.recv(65536)
                    if not chunk:
                        return
                    data += chunk
                line = data.split(b"\r\n", 1)[0].decode()
                engine.requests.append(line)
                target = line.split(" ")[1]
                if target == "/_ping":
                    self.request.sendall(reply(200, b"OK", engine.ping_headers))
                    return
                for prefix, raw in engine.routes.items():
                    if prefix in target:
                        if raw is None:  # a silent engine: holds the connection, says nothing
                            while self.request.recv(65536):
                                pass
                            return
                        self.request.sendall(raw)
                        return
                self.request.sendall(reply(404, b'{"message":"no such thing"}'))

        class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
            daemon_threads = True

        self.server = Server(self.path, Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def host(self):
        return f"unix://{self.path}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()
