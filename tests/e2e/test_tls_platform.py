"""The platform over HTTPS behind a private authority: trusted the way curl does it, the folder
of authorities looked in before the bundle file, a request never sent twice, and a peer that no
configured authority vouches for refused."""
import json
import shutil
import ssl
import subprocess
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

from certificates import self_signed
from vx import Workspace

KEY = "9b2c4c5e-4c1f-4d9a-8f2e-6a7b8c9d0e1f"
SIGNED_IN = ("🔐 Key → ********************************0e1f\n📡 Obtaining information...\n"
             "🔓 Verified credentials, activating system...\n🤠 Vexa activated successfully!\n")
REFUSED = ("🔐 Key → ********************************0e1f\n📡 Obtaining information...\n"
           "🤖 Unable to connect with server [FAIL]\n")


class TlsPlatform:
    """Answers the two sign-in requests over HTTPS and records the requests it received."""

    def __init__(self, folder):
        self.cert, key = self_signed(folder, "vx test platform")
        self.received = []
        received = self.received

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _reply(self, body):
                data = json.dumps(body).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                received.append(("POST", self.path))
                self._reply({"accessToken": "token", "expiresIn": 86400})

            def do_GET(self):
                received.append(("GET", self.path))
                self._reply({"id": "u1", "email": "a@b.test"})

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.url = f"https://127.0.0.1:{self.server.server_port}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=5)


def workspace(tmp_path, env):
    (tmp_path / "ws").mkdir()
    return Workspace(tmp_path / "ws", env=env)


@pytest.fixture
def tls_platform(tmp_path):
    peer = TlsPlatform(tmp_path)
    yield peer
    peer.close()


def authority_folder(folder, cert, lookup_name):
    """A folder of authorities as OpenSSL looks them up: each file under its subject hash."""
    folder.mkdir()
    if cert is not None:
        name = "authority.pem"
        if lookup_name:
            name = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", str(cert)],
                                  capture_output=True, text=True, check=True).stdout.strip() + ".0"
        shutil.copy(cert, folder / name)
    return folder


@pytest.mark.parametrize("in_folder, lookup_name, in_file, signed_in", [
    (True, True, False, True),    # found in the folder
    (False, True, True, True),    # only the bundle file vouches: tried again with it
    (True, False, True, True),    # in the folder under a name no look-up finds
    (True, False, False, False),
    (False, True, False, False),
])
def test_authorities_folder_then_bundle(tmp_path, tls_platform, in_folder, lookup_name, in_file,
                                        signed_in):
    folder = authority_folder(tmp_path / "authorities",
                              tls_platform.cert if in_folder else None, lookup_name)
    bundle = tmp_path / "bundle.pem"
    bundle.write_bytes(tls_platform.cert.read_bytes() if in_file else b"")
    ws = workspace(tmp_path, env={"VX_API_URL": tls_platform.url,
                                         "SSL_CERT_DIR": str(folder),
                                         "SSL_CERT_FILE": str(bundle)})
    r = ws.run("login", "-k", KEY)
    if signed_in:
        assert (r.status, r.out, r.err) == (0, SIGNED_IN, "")
        assert tls_platform.received == [("POST", "/v1/auth/apiKey"), ("GET", "/v1/user/")]
    else:
        assert (r.status, r.out) == (1, REFUSED)
        assert tls_platform.received == []


@pytest.mark.parametrize("variable", ["CURL_CA_BUNDLE", "SSL_CERT_FILE"])
def test_bundle_named_like_curl(tmp_path, tls_platform, variable):
    ws = workspace(tmp_path, env={"VX_API_URL": tls_platform.url,
                                         variable: str(tls_platform.cert)})
    r = ws.run("login", "-k", KEY)
    assert (r.status, r.out, r.err) == (0, SIGNED_IN, "")


def test_unknown_authority_is_refused(tmp_path, tls_platform):
    ws = workspace(tmp_path, env={"VX_API_URL": tls_platform.url})
    r = ws.run("login", "-k", KEY)
    assert (r.status, r.out) == (1, REFUSED)
    assert tls_platform.received == []
