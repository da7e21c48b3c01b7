"""An engine on a unix socket that runs nothing, for commands that ask the engine where no real
one runs: it answers the version check, lists no container and knows none by name."""
import socketserver
import threading


def _reply(status, body):
    return (f"HTTP/1.1 {status} X\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode() + body


class EmptyEngine:
    def __init__(self, path):
        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                data = b""
                while b"\r\n\r\n" not in data:
                    chunk = self.request.recv(65536)
                    if not chunk:
                        return
                    data += chunk
                target = data.split(b" ", 2)[1].split(b"?")[0]
                if target == b"/_ping":
                    self.request.sendall(_reply(200, b"OK"))
                elif target.endswith(b"/containers/json"):
                    self.request.sendall(_reply(200, b"[]"))
                else:
                    self.request.sendall(_reply(404, b'{"message":"No such container"}'))

        class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
            daemon_threads = True

        self.server = Server(str(path), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.host = f"unix://{path}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()
