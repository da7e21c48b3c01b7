"""`vxcli update` against a real S3-compatible store on loopback that checks signatures."""
import shutil
import socket
import subprocess

import pytest

from vx import Workspace

CURRENT = "26.01.28"
WEBSITE = "https://vexa.test/download"
NOT_UPDATED = ("🔍 Checking latest version...\n📻 Your version is not updated\n"
               f"🙂 Get latest version from our website\n🔗 {WEBSITE}\n")
UP_TO_DATE = "🔍 Checking latest version...\n🎉 Your version is up to date!\n"
FAILED_OUT = "🔍 Checking latest version...\n💥 Failed to check latest version, try again later...\n"
FAILED_ERR = "👉 If persists, perform a clean installation!\n"
INVALID = "🔍 Checking latest version...\n\n😐 INVALID_VERSION → version entered is invalid!\n"


def workspace(tmp_path, endpoint, access_key, secret_key, cert, ca_variable="CURL_CA_BUNDLE"):
    env = {
        "VX_VERSION": CURRENT,
        "VX_WEBSITE_URL": WEBSITE,
        "VX_STORE_ENDPOINT": endpoint,
        "VX_STORE_ACCESS_KEY": access_key,
        "VX_STORE_SECRET_KEY": secret_key,
        "VX_STORE_REGION": "us-east-1",
    }
    if ca_variable:
        env[ca_variable] = str(cert)
    return Workspace(tmp_path, env=env)


@pytest.fixture
def ws(tmp_path, store):
    return workspace(tmp_path, store.url, store.access_key, store.secret_key, store.cert)


def check(result, out, err="", status=0):
    assert (result.status, result.out, result.err) == (status, out, err)


@pytest.mark.parametrize("record, out", [
    (b'{"vxcli":"26.01.29"}', NOT_UPDATED),
    (b'{"vxcli":"27.01.01","notes":"new year"}', NOT_UPDATED),
    (b'{"vxcli":"26.01.28"}', UP_TO_DATE),
    (b'{"vxcli":"26.01.27"}', UP_TO_DATE),
    (b'{"name":"vxcli","other":"99.99.99"}', UP_TO_DATE),
    (b'{}', UP_TO_DATE),
])
def test_compares_the_published_release(store, ws, record, out):
    store.put_record(record)
    check(ws.run("update"), out)


@pytest.mark.parametrize("record, latest, offered", [
    (b'{"vxcli":"26.01.29"}', "26.01.29", True),
    (b'{"vxcli":"26.01.28"}', "26.01.28", False),
    (b'{}', "", False),
])
def test_json_tells_the_checks_outcome_in_one_document(store, ws, record, latest, offered):
    import json
    store.put_record(record)
    r = ws.run("update", "--json")
    assert (r.status, r.err) == (0, ""), r.out
    assert json.loads(r.out) == {"version": CURRENT, "latest": latest, "updateOffered": offered,
                                 "website": WEBSITE if offered else None}
    assert r.out.count("\n") == 1


def test_json_failure_leaves_standard_output_empty(store, ws):
    store.put_record(b"not json")
    r = ws.run("update", "--json")
    assert (r.status, r.out) == (1, "")
    assert r.err == FAILED_OUT + FAILED_ERR


@pytest.mark.parametrize("args", [["--force"], ["-f"], ["-f=true"]])
def test_force_says_not_updated_when_equal(store, ws, args):
    store.put_record(b'{"vxcli":"26.01.28"}')
    check(ws.run("update", *args), NOT_UPDATED)


@pytest.mark.parametrize("record", [
    b"26.01.29",
    b"<html>maintenance</html>",
    b'{"vxcli":"26.01.29"',
    b'{"vxcli":260129}',
    b"",
    b'{"vxcli":"' + b"9" * 70000 + b'"}',
])
def test_unreadable_record_fails_with_two_lines(store, ws, record):
    store.put_record(record)
    check(ws.run("update"), FAILED_OUT, FAILED_ERR, 1)


def test_missing_record_fails_with_two_lines(store, ws):
    store.delete_record()
    check(ws.run("update"), FAILED_OUT, FAILED_ERR, 1)


def test_store_refuses_a_wrong_secret(tmp_path, store):
    store.put_record(b'{"vxcli":"26.01.29"}')
    wrong = "x" * 40
    w = workspace(tmp_path, store.url, store.access_key, wrong, store.cert)
    check(w.run("update"), FAILED_OUT, FAILED_ERR, 1)


@pytest.mark.parametrize("variable", ["CURL_CA_BUNDLE", "SSL_CERT_FILE"])
def test_private_authority_named_like_curl(tmp_path, store, variable):
    store.put_record(b'{"vxcli":"26.01.29"}')
    w = workspace(tmp_path, store.url, store.access_key, store.secret_key, store.cert, variable)
    check(w.run("update"), NOT_UPDATED)


def authority_folder(folder, cert, lookup_name=True):
    """A folder of authorities as OpenSSL looks them up: each file under its subject hash."""
    folder.mkdir()
    if cert is None:
        return folder
    name = "authority.pem"
    if lookup_name:
        subject_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", str(cert)],
                                      capture_output=True, text=True, check=True).stdout.strip()
        name = f"{subject_hash}.0"
    shutil.copy(cert, folder / name)
    return folder


# The folder is looked in first; the bundle file is read only when the folder cannot vouch for
# the store, and a store that neither vouches for is refused.
@pytest.mark.parametrize("in_folder, lookup_name, in_file, out, err, status", [
    (True, True, False, NOT_UPDATED, "", 0),
    (False, True, True, NOT_UPDATED, "", 0),
    (True, False, True, NOT_UPDATED, "", 0),
    (True, False, False, FAILED_OUT, FAILED_ERR, 1),
    (False, True, False, FAILED_OUT, FAILED_ERR, 1),
])
def test_authority_folder_before_the_bundle(tmp_path, store, in_folder, lookup_name, in_file,
                                            out, err, status):
    store.put_record(b'{"vxcli":"26.01.29"}')
    folder = authority_folder(tmp_path / "authorities", store.cert if in_folder else None,
                              lookup_name)
    bundle = tmp_path / "bundle.pem"
    bundle.write_bytes(store.cert.read_bytes() if in_file else b"")
    w = workspace(tmp_path, store.url, store.access_key, store.secret_key, None, None)
    check(w.run("update", env={"SSL_CERT_DIR": str(folder), "SSL_CERT_FILE": str(bundle)}),
          out, err, status)


def test_untrusted_certificate_is_refused(tmp_path, store):
    store.put_record(b'{"vxcli":"26.01.29"}')
    w = workspace(tmp_path, store.url, store.access_key, store.secret_key, store.cert, None)
    check(w.run("update"), FAILED_OUT, FAILED_ERR, 1)


@pytest.mark.parametrize("args, out, err, status", [
    (["--version", "27.01.01"], NOT_UPDATED, "", 0),
    (["-v", "26.01.29-beta"], NOT_UPDATED, "", 0),
    (["-v", "26.01.28"], UP_TO_DATE, "", 0),
    (["-v", "26.01.28", "-f"], NOT_UPDATED, "", 0),
    (["-v", "26.01"], INVALID, "", 1),
    (["-v", "latest"], INVALID, "", 1),
    (["-v", ""], INVALID, "", 1),
])
def test_given_version_makes_no_request(tmp_path, silent_peer, args, out, err, status):
    w = workspace(tmp_path, silent_peer.url, "AKIAIOSFODNN7EXAMPLE", "s" * 40, None, None)
    check(w.run("update", *args), out, err, status)
    assert silent_peer.connections == []


def test_nothing_listening(tmp_path, store):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    w = workspace(tmp_path, f"https://127.0.0.1:{port}", store.access_key, store.secret_key,
                  store.cert)
    check(w.run("update"), FAILED_OUT, FAILED_ERR, 1)


def test_store_that_never_answers_is_given_up(tmp_path, store, silent_peer):
    w = workspace(tmp_path, silent_peer.url, store.access_key, store.secret_key, store.cert)
    # The program's own time limit ends the wait, well before this one.
    check(w.run("update", timeout=120), FAILED_OUT, FAILED_ERR, 1)
    assert len(silent_peer.connections) == 1


def test_works_signed_out_and_changes_no_configuration(store, ws):
    store.put_record(b'{"vxcli":"26.01.29"}')
    check(ws.run("update"), NOT_UPDATED)

    ws.write_config("user:\n    id: u1\n    apiKey: k\n    email: a@b.test\n"
                    "access_token:\n    token: t\n    expiry: 2099-01-01T00:00:00.000000Z\n"
                    "server: https://api.vexa.test\nregistry: api.vexa.test\n")
    before = (ws.vxconf.read_bytes(), ws.vxconf.stat().st_mtime_ns)
    (ws.cwd / ".vxfunction").write_bytes(b"sealed function record")
    check(ws.run("update"), NOT_UPDATED)
    assert (ws.vxconf.read_bytes(), ws.vxconf.stat().st_mtime_ns) == before
    assert (ws.cwd / ".vxfunction").read_bytes() == b"sealed function record"
