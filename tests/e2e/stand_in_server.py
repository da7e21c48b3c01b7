"""What the tests' stand-in peers and engines share below HTTP: reading a request's head off a
socket, a threaded server that hands each head to the stand-in's answer, and an accept loop for
the peers that keep their own listening socket."""
import os
import socketserver
import threading


def read_head(connection):
    """The bytes received up to the blank line that ends a request's head (and any that came with
    it), or None when the client hung up before it ended."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(65536)
        if not chunk:
            return None
        data += chunk
    return data


class HeadServer:
    """Serves each connection on a thread of its own: reads the request's head, then calls
    `answer(connection, head)`; the connection is closed after it returns. `address` is a unix
    socket's path, or a (host, port) pair to listen on TCP (port 0: any free one, held from the
    start)."""

    def __init__(self, address, answer):
        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                head = read_head(self.request)
                if head is not None:
                    answer(self.request, head)

        unix = isinstance(address, (str, os.PathLike))
        base = socketserver.UnixStreamServer if unix else socketserver.TCPServer

        class Server(socketserver.ThreadingMixIn, base):
            daemon_threads = True

        self.server = Server(str(address) if unix else address, Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    @property
    def port(self):
        return self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def accept_each(listener, handle, connections):
    """Accepts on `listener` until it is closed, keeping each connection in `connections` and
    handing it to `handle(connection)` on a thread of its own. Returns the accepting thread."""

    def serve():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            connections.append(connection)
            threading.Thread(target=handle, args=(connection,), daemon=True).start()

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    return thread
