"""vexa-local over HTTPS (--tls-cert/--tls-key) with an authority the test makes: vxcli signs in
and works through it, trusting the authority the way curl does; a client that does not trust it
is refused; plain HTTP on the HTTPS port gets no answer; unusable files stop the start."""
import datetime
import ipaddress
import json
import socket
import subprocess

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

from local_platform import BINARY, Platform
from vx import Workspace


def pem_key(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def make_authority_and_server(folder):
    """A test authority and a server certificate for 127.0.0.1 it signed; returns the paths of
    the authority's certificate, the server's certificate and the server's key."""
    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "vexa-local test authority")])
    ca = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name)
          .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
          .not_valid_before(now - datetime.timedelta(minutes=5))
          .not_valid_after(now + datetime.timedelta(days=1))
          .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
          .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False,
                                       False), critical=True)
          .sign(ca_key, hashes.SHA256()))
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")]))
            .issuer_name(ca_name).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(minutes=5))
            .not_valid_after(now + datetime.timedelta(days=1))
            .add_extension(x509.SubjectAlternativeName(
                [x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]),
                           critical=False)
            .sign(ca_key, hashes.SHA256()))
    paths = folder / "ca.pem", folder / "server.pem", folder / "server.key"
    paths[0].write_bytes(ca.public_bytes(serialization.Encoding.PEM))
    paths[1].write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    paths[2].write_bytes(pem_key(key))
    paths[2].chmod(0o600)
    return paths


def workspace(tmp_path, env):
    (tmp_path / "ws").mkdir()
    return Workspace(tmp_path / "ws", env=env)


@pytest.fixture
def https(tmp_path):
    ca, cert, key = make_authority_and_server(tmp_path)
    server = Platform.start(tls_cert=cert, tls_key=key, tls_ca=ca)
    yield server, ca
    server.stop()


def test_vxcli_works_against_the_local_platform_over_https(tmp_path, https):
    server, ca = https
    assert server.url.startswith("https://127.0.0.1:")
    ws = workspace(tmp_path, {"VX_API_URL": server.url, "SSL_CERT_FILE": str(ca)})
    r = ws.run("login", "-k", server.api_key)
    assert (r.status, r.err) == (0, ""), r.out
    assert r.out.endswith("🤠 Vexa activated successfully!\n")
    token = server.token()
    status, _, reply = server.send("POST", "/v1/function/", json.dumps(
        {"name": "overtls", "lang": "GO", "type": "DOCKER"}),
        {"Authorization": token, "Content-Type": "application/json"})
    assert status == 201, reply
    r = ws.run("function", "list")
    assert r.status == 0 and "overtls" in r.out, (r.out, r.err)
    assert [(q["method"], q["path"].split("?")[0]) for q in server.requests()] == [
        ("POST", "/v1/auth/apiKey"), ("GET", "/v1/user/"), ("POST", "/v1/auth/apiKey"),
        ("POST", "/v1/function/"), ("GET", "/v1/function/list")]


def test_a_client_that_does_not_trust_the_authority_is_refused(tmp_path, https):
    server, _ = https
    ws = workspace(tmp_path, {"VX_API_URL": server.url})
    r = ws.run("login", "-k", server.api_key)
    assert r.status == 1 and "Unable to connect with server" in r.out
    assert server.requests() == []


def test_plain_http_on_the_https_port_gets_no_reply(https):
    server, _ = https
    with socket.create_connection((server.host, server.port), timeout=15) as sock:
        sock.sendall(b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        reply = b""
        try:
            while chunk := sock.recv(65536):
                reply += chunk
        except ConnectionResetError:
            pass
    assert not reply.startswith(b"HTTP/")
    assert server.send("GET", "/v1/health")[0] == 204


@pytest.mark.parametrize("args, status, message", [
    (["--tls-cert", "{cert}"], 2, "--tls-cert and --tls-key go together"),
    (["--tls-key", "{key}"], 2, "--tls-cert and --tls-key go together"),
    (["--tls-cert", "{ca}", "--tls-key", "{key}"], 1, "as the TLS certificate and key"),
    (["--tls-cert", "{cert}", "--tls-key", "{missing}"], 1, "as the TLS certificate and key"),
])
def test_unusable_certificate_options_stop_the_start(tmp_path, args, status, message):
    ca, cert, key = make_authority_and_server(tmp_path)
    names = {"ca": ca, "cert": cert, "key": key, "missing": tmp_path / "missing.key"}
    result = subprocess.run([str(BINARY), "--memory", "--port", "0"] + [a.format(**names) for a in args],
                            capture_output=True, text=True, timeout=10)
    assert result.returncode == status and message in result.stderr
    assert "listening" not in result.stdout
