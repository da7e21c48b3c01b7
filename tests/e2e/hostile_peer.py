"""A peer on loopback that answers every request with whatever a test scripts, however hostile:
any status, any headers, any bytes, of any size. It records the requests it received."""
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class HostilePeer:
    def __init__(self):
        self.replies = {}  # (method, path) or path -> (status, headers, body bytes)
        self.default = (404, {}, b"")
        self.received = []
        peer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                peer.received.append({"method": self.command, "path": self.path,
                                      "headers": dict(self.headers), "body": body})
                path = self.path.split("?", 1)[0]
                status, headers, reply = peer.replies.get(
                    (self.command, path), peer.replies.get(path, peer.default))
                if callable(reply):
                    reply = reply()
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                try:
                    self.wfile.write(reply)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the client stopped reading, as it may

            do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = _answer

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def reply(self, path, body, status=200, headers=None, method=None):
        if isinstance(body, str):
            body = body.encode()
        self.replies[(method, path) if method else path] = (status, headers or {}, body)

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()
