"""Shared pieces of the tests of the commands that work on the platform's functions, endpoints
and nodes: functions made through the API, function folders, and a workspace whose token is
always about to expire."""
import json
import uuid

import pytest

from local_platform import Platform
from vx import FUNCTION_PASSPHRASE, seal, signed_in_workspace

NO_FUNCTION_FILE = "🔎 No function file was found!"
TRY_AGAIN = "😕 Try again in a few minutes..."
DECLINED = "😲 You must accept conditions, aborting..."
CONFIRM = "✋ Do you wish to continue? (y/n) → "
SIGNED_OUT = "👷 Validating config...\n\n😐 NEEDS_LOGIN → you must be authenticated!\n"


def api(platform, method, path, body=None, expect=None):
    """One API request as the seeded account; returns (status, decoded JSON or raw bytes)."""
    headers = {"Authorization": platform.token()}
    data = json.dumps(body) if body is not None else None
    if data is not None:
        headers["Content-Type"] = "application/json"
    status, _, reply = platform.send(method, path, data, headers)
    if expect is not None:
        assert status == expect, reply
    try:
        return status, json.loads(reply)
    except ValueError:
        return status, reply


def deploy_function(platform, name="hello", lang="go", timeout=10):
    """A function of the seeded account with an image, so that it can run tasks; returns its ID."""
    _, created = api(platform, "POST", "/v1/function/",
                     {"name": name, "description": "", "type": "DOCKER", "lang": lang,
                      "timeout": timeout}, expect=201)
    api(platform, "POST", f"/v1/function/{created['id']}/runner",
        {"tag": "0123456789ab", "arch": ["amd64"]}, expect=201)
    return created["id"]


def write_function_file(folder, function_id, timeout, owner=""):
    """A sealed .vxfunction in `folder` naming `function_id` with a stored time limit."""
    text = (f"id: {json.dumps(function_id)}\nuuid: {uuid.uuid4()}\nname: hello\n"
            f"description: \"\"\nowner: {json.dumps(owner)}\nlanguage: go\nregister: true\n"
            f"capabilities:\n  timeout: {timeout}\n  cpuCount: 1\n  memSize: 256\n"
            f"  networkLatency: 0\n  privileged: false\n  selfHosted: false\n  sync: false\n")
    (folder / ".vxfunction").write_bytes(seal(text.encode(), FUNCTION_PASSPHRASE))


def api_headers(request):
    """The headers this program sets itself, in the order they were sent."""
    own = ("authorization", "content-type", "x-powered-by")
    return [name for name, _ in request["headers"] if name.lower() in own]


@pytest.fixture
def renewing(tmp_path):
    """A workspace signed in to a platform whose tokens live 30 seconds: every command that
    renews must obtain a new token first."""
    platform = Platform.start(token_lifetime=30)
    try:
        root = tmp_path / "renewing"
        root.mkdir()
        yield signed_in_workspace(root, platform)
    finally:
        platform.stop()


def assert_renewed_first(ws, result):
    """The command obtained a fresh token before anything else and used it afterwards."""
    assert result.out.startswith("🔑 Obtaining accessToken...\n"), result.out
    requests = ws.platform.requests()
    assert requests[0]["method"] == "POST" and requests[0]["path"] == "/v1/auth/apiKey"
    fresh = [v for n, v in ws.platform.requests()[1]["headers"] if n.lower() == "authorization"]
    assert fresh and fresh[0] in ws.config_text()


def assert_ends_on_no_reply(ws, args, method, path, suffix):
    """The platform drops the command's `method` `path` request without a reply: the command
    ends with the connection line (its `suffix` after "server") and asks to try again later."""
    ws.platform.script(method, path, drop=True)
    r = ws.run(*args, input="y\n")
    assert r.status == 1
    assert r.out.endswith(f"🤖 Unable to connect with server{suffix}\n")
    assert r.err == TRY_AGAIN + "\n"


def assert_session_checked_and_renewed(renewing, signed_out, args):
    """The command renews a token about to expire before anything else, and refuses to run
    when nobody is signed in."""
    assert_renewed_first(renewing, renewing.run(*args, input="y\n"))
    r = signed_out.run(*args, input="y\n")
    assert r.status == 1
    assert r.out.startswith(SIGNED_OUT)
