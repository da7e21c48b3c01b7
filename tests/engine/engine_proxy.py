"""A pass-through in front of the private engine's socket, for what the real engine cannot do
here on demand.

Containers in this sandbox cannot be given every capability, so the engine refuses privileged
containers. The proxy records each container-create body exactly as vxcli sent it (tests check
`Privileged` and the rest there), then clears `Privileged` on the way to the engine, so that
everything else runs for real. `fail` names a step of the publisher's run to fail: "create"
and "wait" are refused with a 500 here; for "start" the publisher keeps `Privileged` and the
engine itself refuses to start it.
"""
import json
import os
import socket
import threading


class EngineProxy:
    def __init__(self, target: str, path: str):
        self.target = target
        self.path = path
        self.creates = []
        self.fail = None
        self._publisher_ids = set()
        self._server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if os.path.exists(path):
            os.unlink(path)
        self._server.bind(path)
        self._server.listen(64)
        self._closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    @property
    def host(self):
        return "unix://" + self.path

    def close(self):
        self._closed = True
        self._server.close()

    def _accept(self):
        while not self._closed:
            try:
                client, _ = self._server.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        upstream.connect(self.target)
        threading.Thread(target=_pipe, args=(upstream, client), daemon=True).start()
        reader = client.makefile("rb")
        try:
            while True:
                head = b""
                while not head.endswith(b"\r\n\r\n"):
                    line = reader.readline()
                    if not line:
                        return
                    head += line
                lines = head.decode("latin-1").split("\r\n")
                method, target, _ = lines[0].split(" ", 2)
                headers = {}
                for line in lines[1:]:
                    if ":" in line:
                        name, value = line.split(":", 1)
                        headers[name.strip().lower()] = value.strip()
                if headers.get("transfer-encoding", "").lower() == "chunked":
                    upstream.sendall(head)
                    _copy_chunked(reader, upstream)
                    continue
                body = reader.read(int(headers.get("content-length", "0")))
                refusal, body = self._inspect(method, target, body)
                if refusal:
                    client.sendall(b"HTTP/1.1 500 Internal Server Error\r\nContent-Type: "
                                   b"application/json\r\nContent-Length: %d\r\n\r\n%s"
                                   % (len(refusal), refusal))
                    continue
                head = _with_length(lines, len(body))
                upstream.sendall(head + body)
        except OSError:
            pass
        finally:
            upstream.close()
            client.close()

    def _inspect(self, method, target, body):
        path = target.split("?", 1)[0]
        if method == "POST" and path.endswith("/containers/create"):
            spec = json.loads(body or b"{}")
            self.creates.append({"query": target.split("?", 1)[1] if "?" in target else "",
                                 "body": json.loads(body or b"{}")})
            publisher = spec.get("Image") == "vexalabs/publisher"
            if publisher and self.fail == "create":
                return b'{"message":"refused by the test"}', body
            if not (publisher and self.fail == "start"):
                spec.setdefault("HostConfig", {})["Privileged"] = False
            return None, json.dumps(spec).encode()
        parts = path.split("/")
        if method == "POST" and len(parts) >= 2 and parts[-1] == "wait":
            if self.fail == parts[-1] and self._is_publisher(parts[-2]):
                return b'{"message":"refused by the test"}', body
        return None, body

    def _is_publisher(self, container_id):
        # Asks the engine directly: the create reply went past the proxy unread.
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        probe.connect(self.target)
        probe.sendall(f"GET /containers/{container_id}/json HTTP/1.0\r\n\r\n".encode())
        data = b""
        while chunk := probe.recv(65536):
            data += chunk
        probe.close()
        return b'"Image":"vexalabs/publisher"' in data.replace(b" ", b"")


def _with_length(lines, length):
    kept = [line for line in lines[1:] if line and not line.lower().startswith("content-length")]
    return ("\r\n".join([lines[0], *kept, f"Content-Length: {length}", "", ""])).encode("latin-1")


def _copy_chunked(reader, upstream):
    while True:
        size_line = reader.readline()
        upstream.sendall(size_line)
        size = int(size_line.split(b";")[0].strip() or b"0", 16)
        if size == 0:
            while True:
                trailer = reader.readline()
                upstream.sendall(trailer)
                if trailer in (b"\r\n", b"\n", b""):
                    return
        upstream.sendall(reader.read(size + 2))


def _pipe(source, sink):
    try:
        while chunk := source.recv(65536):
            sink.sendall(chunk)
    except OSError:
        pass
    finally:
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


if __name__ == "__main__":
    # engine_proxy.py ENGINE_SOCKET PROXY_SOCKET: serves until it is terminated (scripts/demo.sh).
    import signal
    import sys
    proxy = EngineProxy(sys.argv[1], sys.argv[2])
    print(f"engine proxy on {proxy.host}", flush=True)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    proxy.close()
