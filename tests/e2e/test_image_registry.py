"""vexa-local's registry gate and image registration, and its build-analysis stand-in, with the
real publisher pushing into a real docker-registry on loopback."""
import hashlib
import http.client
import json
import os
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request

import pytest

from function_helpers import create_function, token
from local_platform import Platform
from registry_helpers import Registry, oci_archive, publisher, registry  # noqa: F401
from vx import signed_in_workspace

TAG = "a1b2c3d4e5f6"
INDEX_TYPES = ("application/vnd.oci.image.index.v1+json,"
               "application/vnd.docker.distribution.manifest.list.v2+json")


@pytest.fixture
def gate(registry, tmp_path):
    p = Platform.start(**registry.gate_options())
    try:
        ws = signed_in_workspace(tmp_path, p)
        yield p, ws
    finally:
        p.stop()


def publish(publisher, archive, host, function_id, access_token, tag=TAG):
    return subprocess.run([str(publisher), "--id", function_id, "--tag", tag, "--registry", host,
                           "--token", access_token, "--archive", str(archive)],
                          capture_output=True, text=True, timeout=120)


def register_image(ws, function_id, tag):
    status, _, reply = ws.platform.send(
        "POST", f"/v1/function/{function_id}/runner",
        json.dumps({"tag": tag, "arch": ["amd64"]}),
        {"Authorization": token(ws), "Content-Type": "application/json"})
    return status, json.loads(reply)


def platforms_in(registry, function_id, tag):
    request = urllib.request.Request(f"{registry.url}/v2/{function_id}/manifests/{tag}",
                                     headers={"Accept": INDEX_TYPES,
                                              "Authorization": registry.basic()})
    index = json.load(urllib.request.urlopen(request, timeout=10))
    return [m["platform"]["architecture"] for m in index["manifests"]]


def test_push_through_the_gate_then_register(gate, publisher, registry, tmp_path):
    p, ws = gate
    function_id = create_function(ws)
    archive = oci_archive(tmp_path)

    status, reply = register_image(ws, function_id, TAG)
    assert (status, reply["message"]) == (404, "IMAGE_NOT_FOUND")  # not pushed yet

    done = publish(publisher, archive, f"127.0.0.1:{p.port}", function_id, token(ws))
    assert (done.returncode, done.stderr) == (0, "")
    assert platforms_in(registry, function_id, TAG) == ["amd64", "arm64"]

    status, reply = register_image(ws, function_id, TAG)
    assert status == 201 and reply["tag"] == TAG
    status, reply = register_image(ws, function_id, "0123456789ab")
    assert (status, reply["message"]) == (404, "IMAGE_NOT_FOUND")


@pytest.mark.parametrize("case", ["wrong token", "foreign function", "unreachable registry"])
def test_refused_pushes_give_one_reason_line(gate, publisher, tmp_path, case):
    p, ws = gate
    function_id = create_function(ws)
    host, access_token = f"127.0.0.1:{p.port}", token(ws)
    expected = "401 Unauthorized"
    if case == "wrong token":
        access_token = "not-a-token"
    elif case == "foreign function":
        other = p.add_user(email="other@vexa.local")
        other_token = p.token(other["apiKey"])
        status, _, reply = p.send("POST", "/v1/function/", json.dumps(
            {"name": "theirs", "description": "", "type": "DOCKER", "lang": "GO",
             "timeout": 10}), {"Authorization": other_token, "Content-Type": "application/json"})
        function_id = json.loads(reply)["id"]
        expected = "403 Forbidden"
    else:
        host, expected = "127.0.0.1:1", "connection refused"
    done = publish(publisher, oci_archive(tmp_path), host, function_id, access_token)
    assert done.returncode == 1
    assert done.stderr.count("\n") == 1 and expected in done.stderr, done.stderr
    assert token(ws) not in done.stderr


def test_analysis_stand_in(tmp_path):
    with Platform.start(ai_token="local-secret") as p:
        log = ("#5 [3/3] RUN go build\n#5 0.51 main.go:3:2: undefined: x\n"
               "ERROR: failed to solve: exit code: 1\n#5 0.51 note: 100% {ok}\n")
        prompt = "intro\n\n\t\t\t**Input Build Log:**\n\t\t\t" + log + \
            "\n\n\t\t\t**Expected Output Format:**\n\t\t\tERROR in the template, not the log\n"
        body = json.dumps({"model": "gpt-4o", "messages": [{"role": "system",
                                                             "content": prompt}]})
        status, _, reply = p.send("POST", "/ai/v1/chat/completions", body,
                                  {"Authorization": "Bearer local-secret"})
        assert status == 200
        content = json.loads(reply)["choices"][0]["message"]["content"]
        assert content == (
            "🧪 vexa-local build analysis (the local platform's stand-in, no AI model)\n"
            "**Detected Errors**\n"
            "1. `#5 0.51 main.go:3:2: undefined: x`\n"
            "2. `ERROR: failed to solve: exit code: 1`\n"
            "**Summary of Issues**\n"
            "- 2 error line(s) detected")
        status, _, _ = p.send("POST", "/ai/v1/chat/completions", body,
                              {"Authorization": "Bearer wrong"})
        assert status == 401


# --- blobs across accounts --------------------------------------------------------------------


def v2(p, method, target, access_token, body=None):
    """One registry request to the URL `target` (absolute, or a path on the gate); returns
    (status, headers as a dict with lower-case names, body)."""
    url = urllib.parse.urljoin(p.url + "/", target)
    headers = {"Authorization": f"Bearer {access_token}"}
    if body is not None:
        headers["Content-Type"] = "application/octet-stream"
    request = urllib.request.Request(url, data=body, method=method, headers=headers)
    try:
        with urllib.request.urlopen(request, timeout=30) as reply:
            return reply.status, {k.lower(): v for k, v in reply.headers.items()}, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, {k.lower(): v for k, v in error.headers.items()}, error.read()


def push_blob(p, repository, access_token, data):
    digest = "sha256:" + hashlib.sha256(data).hexdigest()
    status, headers, _ = v2(p, "POST", f"/v2/{repository}/blobs/uploads/", access_token)
    assert status == 202, status
    location = headers["location"]
    location += ("&" if "?" in location else "?") + "digest=" + digest
    status, _, reply = v2(p, "PUT", location, access_token, data)
    assert status == 201, reply
    return digest


def new_account_function(p, name):
    account = p.add_user(email=f"{name}@vexa.local")
    access_token = p.token(account["apiKey"])
    status, _, reply = p.send("POST", "/v1/function/", json.dumps(
        {"name": name, "lang": "GO"}),
        {"Authorization": access_token, "Content-Type": "application/json"})
    assert status == 201, reply
    return json.loads(reply)["id"], access_token


@pytest.mark.parametrize("query", [
    "mount={digest}&from={theirs}",
    "from={theirs}&mount={digest}",
    "mount={digest}&from={mine}&from={theirs}",
    "mount={digest}&from={theirs_escaped}",
    "mount={digest}",
])
def test_a_blob_is_mounted_only_from_the_callers_own_repository(registry, query):
    with Platform.start(**registry.gate_options()) as p:
        theirs, their_token = new_account_function(p, "theirs")
        mine, my_token = new_account_function(p, "mine")
        digest = push_blob(p, theirs, their_token, os.urandom(4096))
        target = f"/v2/{mine}/blobs/uploads/?" + query.format(
            digest=digest, theirs=theirs, mine=mine, theirs_escaped="".join(f"%{ord(c):02x}" for c in theirs))
        status, headers, _ = v2(p, "POST", target, my_token)
        # A plain upload starts, as when the blob is nowhere: nothing tells what they hold.
        assert status == 202 and "location" in headers
        assert v2(p, "GET", f"/v2/{mine}/blobs/{digest}", my_token)[0] == 404


def test_a_blob_is_mounted_between_the_callers_own_repositories(registry):
    with Platform.start(**registry.gate_options()) as p:
        first, access_token = new_account_function(p, "first")
        status, _, reply = p.send("POST", "/v1/function/", json.dumps(
            {"name": "second", "lang": "GO"}),
            {"Authorization": access_token, "Content-Type": "application/json"})
        second = json.loads(reply)["id"]
        data = os.urandom(4096)
        digest = push_blob(p, first, access_token, data)
        status, headers, _ = v2(p, "POST",
                                f"/v2/{second}/blobs/uploads/?mount={digest}&from={first}",
                                access_token)
        assert status == 201 and headers["docker-content-digest"] == digest
        assert v2(p, "GET", f"/v2/{second}/blobs/{digest}", access_token)[2] == data


# --- the registry answers the gate alone ------------------------------------------------------


def eventually(check, seconds=30):
    """Whether `check` holds within `seconds` (the server's standard error is read by a thread
    of its own)."""
    deadline = time.monotonic() + seconds
    while not check():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def test_every_address_a_client_is_given_points_at_the_gate(registry):
    with Platform.start(**registry.gate_options()) as p:
        fid, access_token = new_account_function(p, "pushed")
        data = os.urandom(64 * 1024)
        digest = "sha256:" + hashlib.sha256(data).hexdigest()
        status, headers, _ = v2(p, "POST", f"/v2/{fid}/blobs/uploads/", access_token)
        assert status == 202 and headers["location"].startswith(f"/v2/{fid}/blobs/uploads/")
        status, headers, _ = v2(p, "PATCH", headers["location"], access_token, data)
        assert status == 202 and headers["location"].startswith(f"/v2/{fid}/blobs/uploads/")
        location = headers["location"] + "&digest=" + digest
        status, headers, _ = v2(p, "PUT", location, access_token, b"")
        assert status == 201 and headers["location"] == f"/v2/{fid}/blobs/{digest}"
        # Blobs are read through the gate, never sent on to the registry's own address.
        connection = http.client.HTTPConnection(p.host, p.port, timeout=10)
        for method in ("HEAD", "GET"):
            connection.request(method, f"/v2/{fid}/blobs/{digest}",
                               headers={"Authorization": f"Bearer {access_token}"})
            reply = connection.getresponse()
            body = reply.read()
            assert reply.status == 200 and reply.getheader("Location") is None
            assert reply.getheader("Content-Length") == str(len(data))
            assert reply.getheader("Docker-Content-Digest") == digest
            assert body == (data if method == "GET" else b"")
        connection.close()
        # The registry itself answers nobody but the gate.
        for path in ("/v2/_catalog", f"/v2/{fid}/tags/list", f"/v2/{fid}/blobs/{digest}"):
            request = urllib.request.Request(registry.url + path)
            with pytest.raises(urllib.error.HTTPError) as refused:
                urllib.request.urlopen(request, timeout=10)
            assert refused.value.code == 401


def test_a_layer_larger_than_an_api_body_is_pushed_through_the_gate(registry):
    with Platform.start(**registry.gate_options()) as p:
        fid, access_token = new_account_function(p, "large")
        data = os.urandom(12 * 1024 * 1024)
        digest = push_blob(p, fid, access_token, data)
        request = urllib.request.Request(f"{registry.url}/v2/{fid}/blobs/{digest}",
                                         method="HEAD", headers={"Authorization": registry.basic()})
        with urllib.request.urlopen(request, timeout=10) as reply:
            assert reply.headers["Content-Length"] == str(len(data))


def test_a_registry_that_answers_anyone_is_reported():
    open_registry = Registry(gated=False)
    try:
        with Platform.start(registry=open_registry.url) as p:
            assert eventually(lambda: "answers without credentials" in p.stderr())
    finally:
        open_registry.stop()


def test_the_gates_credentials_are_checked(registry, tmp_path):
    wrong = tmp_path / "wrong"
    wrong.write_text("gate:not-the-password\n")
    with Platform.start(registry=registry.url, registry_credentials=wrong) as p:
        fid, access_token = new_account_function(p, "refused")
        status, _, _ = v2(p, "GET", f"/v2/{fid}/tags/list", access_token)
        assert status == 401
    with Platform.start(registry=registry.url) as p:
        assert eventually(lambda: "asks for credentials" in p.stderr())
