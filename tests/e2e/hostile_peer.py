"""A peer on loopback that answers every request with whatever a test scripts, however hostile:
any status, any headers, any bytes, of any size. It records the requests it received."""
import socket
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from stand_in_server import accept_each, read_head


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


class RawPeer:
    """A peer that writes a scripted reply straight on the socket, so that it can break HTTP
    itself: cut a body short, never end one, send a head of any size, or fall silent. Once a
    request's head has arrived, `answer(connection)` writes the reply (any exception from a
    client that hung up ends it quietly); the connection is closed after it returns. Binds
    `host` on `port` (0: any free one); the socket is held from the start, so no other process
    can take the port in between."""

    def __init__(self, answer, host="127.0.0.1", port=0):
        self.answer = answer
        self.listener = socket.create_server((host, port))
        self.port = self.listener.getsockname()[1]
        self.url = f"http://{host}:{self.port}"
        self.heads = []  # the request heads received, as bytes
        self.connections = []
        self.thread = accept_each(self.listener, self._answer, self.connections)

    def _answer(self, connection):
        try:
            data = read_head(connection)
            if data is None:
                return
            head = data.split(b"\r\n\r\n", 1)[0]
            self.heads.append(head)
            self.respond(connection, head)
        except OSError:
            pass  # the client hung up, as it may
        finally:
            connection.close()

    def respond(self, connection, head):
        """Writes the reply to the request whose head is `head`."""
        self.answer(connection)

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the pending accept
        except OSError:
            pass
        self.listener.close()
        self.thread.join()
        for connection in self.connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class RoutedPeer(RawPeer):
    """A raw peer whose reply is chosen by the request: `routes` maps "METHOD path" to the bytes
    written for it, every other request gets `default`."""

    def __init__(self, routes, default):
        self.routes = routes
        self.default = default
        super().__init__(None)

    def respond(self, connection, head):
        method, path, _ = head.split(b"\r\n", 1)[0].decode(errors="replace").split(" ", 2)
        connection.sendall(self.routes.get(f"{method} {path}", self.default))
