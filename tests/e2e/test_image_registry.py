"""vexa-local's registry gate and image registration, and its build-analysis stand-in, with the
real publisher pushing into a real docker-registry on loopback."""
import json
import subprocess
import urllib.request

import pytest

from function_helpers import create_function, token
from local_platform import Platform
from registry_helpers import oci_archive, publisher, registry  # noqa: F401 (fixtures)
from vx import signed_in_workspace

TAG = "a1b2c3d4e5f6"
INDEX_TYPES = ("application/vnd.oci.image.index.v1+json,"
               "application/vnd.docker.distribution.manifest.list.v2+json")


@pytest.fixture
def gate(registry, tmp_path):
    p = Platform.start(registry=registry.url)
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
                                     headers={"Accept": INDEX_TYPES})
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
