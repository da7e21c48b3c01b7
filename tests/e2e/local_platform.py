"""vexa-local for end-to-end tests: start it, script its replies, read what it received, stop it.

The module is not called platform.py on purpose: that name would shadow Python's own `platform`
module, which pytest itself imports.

    from local_platform import Platform, platform  # `platform` is a pytest fixture

    def test_something(platform):
        platform.script("GET", "/v1/user/", 500, {"message": "X"})
        ...run vxcli with its server set to platform.url, sign in with platform.api_key...
        assert [r["path"] for r in platform.requests()] == ["/v1/user/"]

Platform.start(**opts) runs $VX_BUILD_DIR/vexa-local on a free loopback port; every keyword
becomes an option (token_lifetime=1 -> --token-lifetime 1; data, result_after, task_history,
agent_address, api_key, port, host). Without data= the state lives in memory only (--memory);
memory=False leaves both out, so that the server keeps it where it does by default. The control API is on (control=False leaves it off), with
the secret the server prints. It returns once the server is ready. stop() ends the process with
SIGTERM and raises if it did not exit cleanly, so a crash of the server fails the test that
caused it.

requests() returns what the API received (control requests aside), oldest first, as dicts:
method, path (with the query), headers (list of [name, value] in the order received), body
(bytes), time_ns (nanoseconds since the epoch), server ("api" or "agent").
"""
import base64
import http.client
import json
import os
import signal
import ssl
import subprocess
import threading
import time
from pathlib import Path

import pytest

BUILD_DIR = Path(os.environ.get("VX_BUILD_DIR") or Path(__file__).resolve().parents[2] / "build")
BINARY = BUILD_DIR / "vexa-local"

_READY = "vexa-local listening on "
_KEY = "vexa-local API key: "
_SECRET = "vexa-local control secret: "


class Platform:
    def __init__(self, process, url, api_key, output, control_secret=None, tls_ca=None):
        self.process = process
        self.tls_ca = tls_ca
        self.url = url
        self.api_key = api_key
        self.control_secret = control_secret
        self._output = output
        host_port = url.split("://", 1)[1]
        self.host, port = host_port.rsplit(":", 1)
        self.host = self.host.strip("[]")
        self.port = int(port)

    def stdout_lines(self):
        return self._output.stdout_lines()

    def stderr(self):
        return self._output.stderr()

    @classmethod
    def start(cls, binary=None, timeout=10.0, control=True, env=None, tls_ca=None, preexec=None,
              **opts):
        """`env` adds to the server's environment (DOCKER_HOST, say); a value of None removes
        the variable. With tls_cert and tls_key, `tls_ca` is the authority that send() trusts.
        `preexec` runs in the server's process before it starts (to lower a resource limit)."""
        args = [str(binary or BINARY)] + (["--control"] if control else [])
        opts.setdefault("port", 0)
        if "data" not in opts:
            opts.setdefault("memory", True)
        if opts.get("memory") is False:
            del opts["memory"]
        for name, value in opts.items():
            flag = "--" + name.replace("_", "-")
            args += [flag] if value is True else [flag, str(value)]
        environment = dict(os.environ)
        for name, value in (env or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, env=environment,
                                   preexec_fn=preexec)
        output = _Output(process)
        deadline = time.monotonic() + timeout
        while True:
            lines = output.stdout_lines()
            ready = [line for line in lines if line.startswith(_READY)]
            if ready:
                keys = [line[len(_KEY):] for line in lines if line.startswith(_KEY)]
                secrets = [line[len(_SECRET):] for line in lines if line.startswith(_SECRET)]
                return cls(process, ready[0][len(_READY):], keys[0], output,
                           secrets[0] if secrets else None, tls_ca)
            if process.poll() is not None or time.monotonic() > deadline:
                if process.poll() is None:
                    process.kill()
                process.wait()
                output.join()
                raise RuntimeError(f"vexa-local did not start ({' '.join(args)}): "
                                   f"status {process.returncode}, stderr: {output.stderr()!r}")
            time.sleep(0.01)

    # --- test control -------------------------------------------------------------------------

    def script(self, method, path, status=200, body=None, drop=False, times=1,
               content_type=None):
        """Answer the next `times` requests of exactly `method` and `path` with `status` and
        `body` (text, bytes as UTF-8, or a dict/list sent as JSON), or close the connection
        without a reply when `drop` is true. A path with "?" must match the query too."""
        spec = {"method": method, "path": path, "status": status, "drop": drop, "times": times}
        if body is not None:
            if isinstance(body, (dict, list)):
                body = json.dumps(body, separators=(",", ":"))
            elif isinstance(body, bytes):
                body = body.decode()
            spec["body"] = body
        if content_type is not None:
            spec["contentType"] = content_type
        status_got, _, reply = self.control("POST", "/_control/script", spec)
        assert status_got == 204, reply

    def requests(self, server="api"):
        """Requests received by the API (server="api"), the node agent ("agent") or both (None)."""
        status, _, reply = self.control("GET", "/_control/requests")
        assert status == 200, reply
        out = []
        for item in json.loads(reply):
            if server is not None and item["server"] != server:
                continue
            item["body"] = base64.b64decode(item["body"])
            out.append(item)
        return out

    def reset(self):
        """Forget scripted replies and received requests; the platform's data stays."""
        status, _, reply = self.control("POST", "/_control/reset", {})
        assert status == 204, reply

    def add_user(self, email=None, api_key=None):
        """Add an account; returns {"id", "email", "apiKey"}."""
        spec = {k: v for k, v in (("email", email), ("apiKey", api_key)) if v is not None}
        status, _, reply = self.control("POST", "/_control/user", spec)
        assert status == 201, reply
        return json.loads(reply)

    def control(self, method, path, body=None):
        """One control request with the run's secret; a dict or list body is sent as JSON."""
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        headers = {"X-Control-Secret": self.control_secret or ""}
        if method != "GET":
            headers["Content-Type"] = "application/json"
        return self.send(method, path, body, headers)

    # --- talking to it directly ---------------------------------------------------------------

    def send(self, method, path, body=None, headers=None, timeout=10.0):
        """One HTTP request; returns (status, headers as a list of pairs, body bytes)."""
        if self.url.startswith("https://"):
            context = ssl.create_default_context(cafile=str(self.tls_ca))
            connection = http.client.HTTPSConnection(self.host, self.port, timeout=timeout,
                                                     context=context)
        else:
            connection = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            if isinstance(body, str):
                body = body.encode()
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, response.getheaders(), response.read()
        finally:
            connection.close()

    def token(self, api_key=None):
        """A fresh access token for `api_key` (the seeded key by default)."""
        body = json.dumps({"key": api_key or self.api_key})
        status, _, reply = self.send("POST", "/v1/auth/apiKey", body)
        assert status == 200, reply
        return json.loads(reply)["accessToken"]

    # --- lifetime -----------------------------------------------------------------------------

    def stop(self, timeout=10.0):
        """Stop the server; raises if it does not exit by itself with status 0."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                self._output.join()
                raise AssertionError(f"vexa-local ignored SIGTERM; stderr: {self.stderr()!r}")
        self._output.join()
        if self.process.returncode != 0:
            raise AssertionError(f"vexa-local exited with status {self.process.returncode}; "
                                 f"stderr: {self.stderr()!r}")

    def stderr(self):
        return self._output.stderr()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class _Output:
    """Drains both pipes of the server so that it never blocks on a full pipe."""

    def __init__(self, process):
        self._lock = threading.Lock()
        self._stdout = []
        self._stderr = []
        self._threads = [
            threading.Thread(target=self._drain, args=(process.stdout, self._stdout), daemon=True),
            threading.Thread(target=self._drain, args=(process.stderr, self._stderr), daemon=True),
        ]
        for thread in self._threads:
            thread.start()

    def _drain(self, pipe, sink):
        for line in iter(pipe.readline, b""):
            with self._lock:
                sink.append(line.decode(errors="replace").rstrip("\n"))
        pipe.close()

    def stdout_lines(self):
        with self._lock:
            return list(self._stdout)

    def stderr(self):
        with self._lock:
            return "\n".join(self._stderr)

    def join(self):
        for thread in self._threads:
            thread.join(5)


def read_until_closed(sock, ends=(ConnectionResetError,)):
    """Everything the server sends on a socket until it closes, or until one of `ends` is
    raised."""
    chunks = []
    try:
        while chunk := sock.recv(65536):
            chunks.append(chunk)
    except ends:
        pass
    return b"".join(chunks)


@pytest.fixture
def platform():
    """A running vexa-local with default options, stopped after the test."""
    server = Platform.start()
    yield server
    server.stop()
