"""Shared pieces of the tests of the function scaffolding and management commands: a signed-in
workspace with a fixed version text, function records read and written as the program keeps
them, functions made directly through the API, and the exact shape of the requests sent."""
import json
import re
import uuid

import pytest
import yaml

from vx import FUNCTION_PASSPHRASE, GLOBAL_PASSPHRASE, seal, sign_in, unseal

VERSION = "26.01.28"
NO_FUNCTION_FILE = "🔎 No function file was found!\n"
UNREADABLE = "📝 Unable to read content of config!\n"
TRY_AGAIN = "😕 Try again in a few minutes...\n"
BANG = "🤖 Unable to connect with server!\n"
FAIL = "🤖 Unable to connect with server [FAIL]\n"
NEEDS_LOGIN = "👷 Validating config...\n\n😐 NEEDS_LOGIN → you must be authenticated!\n👉 Use 'vxcli login'\n"


@pytest.fixture
def fx(pws):
    """A signed-in workspace whose client reports VERSION; the sign-in requests are forgotten."""
    pws.env["VX_VERSION"] = VERSION
    return sign_in(pws)


def session(ws):
    """The stored global record as a dict."""
    return yaml.safe_load(ws.config_text())


def token(ws):
    return session(ws)["access_token"]["token"]


def user_id(ws):
    return session(ws)["user"]["id"]


def record(folder):
    """The function record in `folder`/.vxfunction as a dict."""
    return yaml.safe_load(unseal((folder / ".vxfunction").read_bytes(), FUNCTION_PASSPHRASE))


def make_record(function_id="", name="hello", language="go", register=True, owner="",
                **capabilities):
    caps = {"timeout": 10, "cpuCount": 1, "memSize": 256, "networkLatency": 0,
            "privileged": True, "selfHosted": False, "sync": False}
    caps.update(capabilities)
    return {"id": function_id, "uuid": str(uuid.uuid4()), "name": name, "description": "d",
            "owner": owner, "language": language, "register": register, "capabilities": caps}


def write_record(folder, rec, passphrase=FUNCTION_PASSPHRASE):
    """Seals `rec` into `folder`/.vxfunction; returns the bytes written."""
    sealed = seal(yaml.safe_dump(rec, sort_keys=False).encode(), passphrase)
    (folder / ".vxfunction").write_bytes(sealed)
    return sealed


def create_function(ws, name="hello", lang="GO", description="", timeout=10):
    """A function of the signed-in account made straight through the API; returns its ID."""
    body = json.dumps({"name": name, "description": description, "type": "DOCKER", "lang": lang,
                       "timeout": timeout})
    status, _, reply = ws.platform.send("POST", "/v1/function/", body, {
        "Authorization": token(ws), "Content-Type": "application/json"})
    assert status == 201, reply
    return json.loads(reply)["id"]


def remote(ws, function_id):
    """The function as the platform holds it."""
    status, _, reply = ws.platform.send("GET", f"/v1/function/{function_id}", None,
                                        {"Authorization": token(ws)})
    assert status == 200, reply
    return json.loads(reply)


def compact(value):
    """JSON as the client writes it: no spaces, keys in the order given."""
    return json.dumps(value, separators=(",", ":")).encode()


def expect_request(ws, request, method, path, body=None):
    """`request` is exactly `method` `path` with the client's headers in order and `body`."""
    headers = [["Host", f"{ws.platform.host}:{ws.platform.port}"], ["Accept", "*/*"],
               ["Authorization", token(ws)]]
    if body is not None:
        headers.append(["Content-Type", "application/json"])
    headers.append(["X-Powered-By", VERSION])
    if body is not None:
        headers.append(["Content-Length", str(len(body))])
    assert (request["method"], request["path"]) == (method, path)
    assert request["headers"] == headers
    assert request["body"] == (body or b"")


def expire_token(ws):
    """Keeps the session but makes its token one that has already expired."""
    ws.write_config(re.sub(r"expiry: .*", "expiry: 2001-01-01T00:00:00Z", ws.config_text()))


def seal_with_global_passphrase(folder, rec):
    return write_record(folder, rec, GLOBAL_PASSPHRASE)
