"""The local platform itself: options, every API area, test hooks, bad input and persistence."""
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from local_platform import BINARY, Platform, platform, read_until_closed  # noqa: E402,F401

OBJECT_ID = re.compile(r"^[0-9a-f]{24}$")
UUID_V4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
RFC3339_MS = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


class Api:
    """Signed-in calls to a running platform."""

    def __init__(self, server, api_key=None):
        self.server = server
        self.token = server.token(api_key)

    def call(self, method, path, body=None, token=None):
        headers = {"Authorization": token or self.token}
        if body is not None:
            headers["Content-Type"] = "application/json"
            if not isinstance(body, (str, bytes)):
                body = json.dumps(body)
        status, _, reply = self.server.send(method, path, body, headers)
        return status, (json.loads(reply) if reply.startswith((b"{", b"[")) else reply)

    def new_function(self, name="hello", lang="GO", deploy=False, **extra):
        body = {"name": name, "description": "d", "type": "DOCKER", "lang": lang, "timeout": 10}
        status, reply = self.call("POST", "/v1/function/", {**body, **extra})
        assert status == 201, reply
        if deploy:
            status, reply2 = self.call("POST", f"/v1/function/{reply['id']}/runner",
                                       {"tag": "0a1b2c3d4e5f", "arch": ["amd64"]})
            assert status == 201, reply2
        return reply["id"]


@pytest.fixture
def api(platform):
    return Api(platform)


def raw_exchange(server, data, read_timeout=5.0):
    """Sends bytes as they are and returns everything the server answers until it closes."""
    with socket.create_connection((server.host, server.port), timeout=read_timeout) as sock:
        sock.sendall(data)
        sock.shutdown(socket.SHUT_WR)
        return read_until_closed(sock, (ConnectionResetError, socket.timeout))


def status_of(raw_reply):
    match = re.match(rb"HTTP/1\.1 (\d{3}) ", raw_reply)
    return int(match.group(1)) if match else None


# --- the program's options -------------------------------------------------------------------


@pytest.mark.parametrize("args, message", [
    (["--port", "70000"], "--port"),
    (["--port", "abc"], "--port"),
    (["--port", "-1"], "--port"),
    (["--token-lifetime", "1.5"], "--token-lifetime"),
    (["--result-after", "x"], "--result-after"),
    (["--agent-address", "::1"], "--agent-address"),
    (["--host", "example.org"], "--host"),
    (["--api-key", "not-a-uuid"], "--api-key"),
    (["--port"], "needs a value"),
    (["--bogus"], "unknown option"),
])
def test_bad_options_exit_with_status_2(args, message):
    result = subprocess.run([str(BINARY), *args], capture_output=True, text=True, timeout=10)
    assert result.returncode == 2
    assert message in result.stderr
    assert result.stdout == ""


def test_help_documents_options_and_control_api():
    result = subprocess.run([str(BINARY), "--help"], capture_output=True, text=True, timeout=10)
    assert result.returncode == 0
    for word in ["--port", "--data", "--token-lifetime", "--result-after", "--agent-address",
                 "--api-key", "--memory-budget", "--tls-cert", "--tls-key", "/_control/script",
                 "/_control/requests", "/_control/reset"]:
        assert word in result.stdout


def test_port_in_use_is_reported(platform):
    result = subprocess.run([str(BINARY), "--memory", "--port", str(platform.port)], capture_output=True,
                            text=True, timeout=10)
    assert result.returncode == 1
    assert f"cannot listen on 127.0.0.1:{platform.port}" in result.stderr


@pytest.mark.parametrize("stop_signal", [signal.SIGINT, signal.SIGTERM])
def test_stops_cleanly_on_signal(stop_signal):
    server = Platform.start()
    try:
        # A kept-alive connection must not hold the shutdown up.
        with socket.create_connection((server.host, server.port)) as idle:
            idle.sendall(b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            assert status_of(idle.recv(4096)) == 204
            server.process.send_signal(stop_signal)
            assert server.process.wait(10) == 0
    finally:
        server.stop()


def test_seeded_api_key_in_any_uuid_form_signs_in():
    key = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"
    with Platform.start(api_key="{" + key + "}") as server:
        assert server.api_key == key.lower()
        for form in [key, key.lower(), "urn:uuid:" + key, key.replace("-", "")]:
            assert server.token(form)


# --- health, authentication, user -----------------------------------------------------------


def test_health_needs_no_token(platform):
    status, headers, body = platform.send("GET", "/v1/health")
    assert (status, body) == (204, b"")
    assert "Content-Length" not in dict(headers)


def test_token_exchange_and_user(platform):
    status, _, reply = platform.send("POST", "/v1/auth/apiKey",
                                     json.dumps({"key": platform.api_key}))
    assert status == 200
    token = json.loads(reply)
    assert token["expiresIn"] == 3600
    assert re.fullmatch(r"[0-9a-f]{64}", token["accessToken"])
    status, _, reply = platform.send("GET", "/v1/user/",
                                     headers={"Authorization": token["accessToken"]})
    user = json.loads(reply)
    assert status == 200 and OBJECT_ID.match(user["id"]) and "@" in user["email"]


@pytest.mark.parametrize("body, status", [
    ('{"key":"11111111-2222-4333-8444-555555555555"}', 401),
    ('{"key":""}', 401),
    ('{"key":42}', 400),
    ('{}', 401),
    ('["key"]', 400),
    ('not json', 400),
    ('', 400),
])
def test_refused_keys(platform, body, status):
    got, _, reply = platform.send("POST", "/v1/auth/apiKey", body)
    assert got == status
    assert json.loads(reply)["message"] == ("BAD_CREDENTIALS" if status == 401 else "INVALID_BODY")


@pytest.mark.parametrize("authorization", [None, "", "Bearer {token}", "{token}x", "x{token}"])
def test_token_must_be_sent_alone_and_exact(platform, authorization):
    token = platform.token()
    headers = {} if authorization is None else {"Authorization": authorization.format(token=token)}
    status, _, reply = platform.send("GET", "/v1/user/", headers=headers)
    assert status == 401
    assert json.loads(reply)["message"] == "BAD_CREDENTIALS"


def test_tokens_expire_after_their_lifetime():
    with Platform.start(token_lifetime=1) as server:
        token = server.token()
        assert server.send("GET", "/v1/user/", headers={"Authorization": token})[0] == 200
        time.sleep(1.1)
        status, _, reply = server.send("GET", "/v1/user/", headers={"Authorization": token})
        assert status == 401 and json.loads(reply)["detail"] == "access token expired"


def test_accounts_are_separate(platform, api):
    other = Api(platform, platform.add_user(email="b@example.org")["apiKey"])
    assert other.call("GET", "/v1/user/")[1]["email"] == "b@example.org"
    mine = api.new_function("same")
    # Names are unique per account only.
    theirs = other.new_function("same")
    for path in [f"/v1/function/{mine}", f"/v1/function/{mine}/check",
                 f"/v1/function/{mine}/capabilities", f"/v1/function/{mine}/metrics"]:
        assert other.call("GET", path) == (404, {"message": "NOT_FOUND",
                                                 "detail": "no such function"})
    assert other.call("DELETE", f"/v1/function/{mine}")[0] == 404
    assert [f["id"] for f in other.call("GET", "/v1/function/list?limit=20")[1]["results"]] == [theirs]


# --- functions --------------------------------------------------------------------------------


def test_function_lifecycle(api):
    fid = api.new_function("hello", description="first")
    assert OBJECT_ID.match(fid)
    status, function = api.call("GET", f"/v1/function/{fid}")
    assert status == 200
    assert {k: function[k] for k in ["id", "name", "description", "lang", "type"]} == {
        "id": fid, "name": "hello", "description": "first", "lang": "GO", "type": "DOCKER"}
    assert function["capabilities"] == {"timeout": 10, "cpuCount": 1, "memSize": 256,
                                        "networkLatency": 0, "privileged": True,
                                        "selfHosted": False, "sync": False}

    assert api.call("PATCH", f"/v1/function/{fid}",
                    {"name": "renamed", "description": "", "timeout": 30}) == (204, b"")
    caps = {"timeout": 60, "cpuCount": 2, "memSize": 512, "privileged": False,
            "selfHosted": True, "sync": True}
    assert api.call("PUT", f"/v1/function/{fid}/capabilities", caps) == (204, b"")
    status, function = api.call("GET", f"/v1/function/{fid}")
    assert (function["name"], function["description"]) == ("renamed", "")
    assert function["capabilities"] == {**caps, "networkLatency": 0}
    assert api.call("GET", f"/v1/function/{fid}/capabilities")[1]["timeout"] == 60
    assert api.call("GET", f"/v1/function/{fid}/check") == (200, {"id": fid})

    assert api.call("DELETE", f"/v1/function/{fid}") == (204, b"")
    assert api.call("GET", f"/v1/function/{fid}/check")[0] == 404
    assert api.call("DELETE", f"/v1/function/{fid}")[0] == 404


def test_function_names_are_unique_per_account(api):
    api.new_function("one")
    second = api.new_function("two")
    assert api.call("POST", "/v1/function/", {"name": "one", "lang": "PY"}) == (
        409, {"message": "ALREADY_EXISTS"})
    assert api.call("PATCH", f"/v1/function/{second}", {"name": "one"})[1]["message"] == \
        "ALREADY_EXISTS"
    # Keeping its own name is no clash.
    assert api.call("PATCH", f"/v1/function/{second}", {"name": "two"})[0] == 204


@pytest.mark.parametrize("change, code", [
    ({"name": ""}, "INVALID_NAME"),
    ({"name": "with space"}, "INVALID_NAME"),
    ({"name": None}, "INVALID_NAME"),
    ({"name": 5}, "INVALID_BODY"),
    ({"description": "tab\there"}, "INVALID_DESCRIPTION"),
    ({"description": "x" * 257}, "INVALID_DESCRIPTION"),
    ({"lang": "java"}, "INVALID_LANG"),
    ({"lang": None}, "INVALID_LANG"),
    ({"type": "ZIP"}, "INVALID_TYPE"),
    ({"timeout": 9}, "INVALID_TIMEOUT"),
    ({"timeout": 901}, "INVALID_TIMEOUT"),
    ({"timeout": 10.5}, "INVALID_BODY"),
    ({"timeout": "10"}, "INVALID_BODY"),
    ({"timeout": 2 ** 64}, "INVALID_BODY"),
])
def test_registration_is_validated(api, change, code):
    body = {"name": "ok", "description": "", "type": "DOCKER", "lang": "GO", "timeout": 10}
    body.update(change)
    body = {k: v for k, v in body.items() if v is not None}
    status, reply = api.call("POST", "/v1/function/", body)
    assert (status, reply["message"]) == (400, code)
    assert api.call("GET", "/v1/function/list")[1]["totalCount"] == 0


@pytest.mark.parametrize("change, code", [
    ({"timeout": 901}, "INVALID_TIMEOUT"),
    ({"cpuCount": 0}, "INVALID_CPU"),
    ({"memSize": 2049}, "INVALID_MEMORY"),
    ({"memSize": 255}, "INVALID_MEMORY"),
    ({"sync": "yes"}, "INVALID_BODY"),
    ({"privileged": None}, "INVALID_BODY"),
])
def test_capabilities_are_validated(api, change, code):
    fid = api.new_function()
    caps = {"timeout": 10, "cpuCount": 1, "memSize": 256, "privileged": True,
            "selfHosted": False, "sync": False}
    caps.update(change)
    caps = {k: v for k, v in caps.items() if v is not None}
    status, reply = api.call("PUT", f"/v1/function/{fid}/capabilities", caps)
    assert (status, reply["message"]) == (400, code)
    assert api.call("GET", f"/v1/function/{fid}/capabilities")[1]["cpuCount"] == 1


def test_function_list_pages(api):
    ids = [api.new_function(f"f{i}") for i in range(25)]
    status, page = api.call("GET", "/v1/function/list?limit=20")
    assert status == 200 and page["totalCount"] == 25
    assert [f["id"] for f in page["results"]] == ids[:20]
    assert [f["name"] for f in api.call("GET", "/v1/function/list?limit=20&offset=20")[1]
            ["results"]] == [f"f{i}" for i in range(20, 25)]
    for bad in ["0", "101", "x", "-1"]:
        assert api.call("GET", f"/v1/function/list?limit={bad}")[0] == 400


@pytest.mark.parametrize("image, status, code", [
    ({"tag": "0a1b2c3d4e5f", "arch": ["amd64"]}, 201, None),
    ({"tag": "v1.0_x-y", "arch": ["amd64", "arm64"]}, 201, None),
    ({"tag": "", "arch": ["amd64"]}, 404, "IMAGE_NOT_FOUND"),
    ({"tag": "bad/tag", "arch": ["amd64"]}, 404, "IMAGE_NOT_FOUND"),
    ({"tag": "abc", "arch": [""]}, 404, "IMAGE_NOT_FOUND"),
    ({"tag": "abc", "arch": []}, 404, "IMAGE_NOT_FOUND"),
    ({"tag": "abc", "arch": ["s390x"]}, 404, "IMAGE_NOT_FOUND"),
    ({"tag": "abc", "arch": "amd64"}, 400, "INVALID_BODY"),
    ({"tag": "abc", "arch": [1]}, 400, "INVALID_BODY"),
    ({"arch": ["amd64"]}, 404, "IMAGE_NOT_FOUND"),
])
def test_image_registration(api, image, status, code):
    fid = api.new_function()
    got, reply = api.call("POST", f"/v1/function/{fid}/runner", image)
    assert got == status
    builds = api.call("GET", f"/v1/build/list?functionId={fid}")[1]
    if code:
        assert reply["message"] == code
        assert builds["totalCount"] == 0
    else:
        assert builds["totalCount"] == 1
        build = builds["results"][0]
        assert build["status"] == "SUCCESS" and RFC3339_MS.match(build["createdAt"])
        assert build["tag"] == image["tag"]
        assert api.call("GET", f"/v1/function/{fid}")[1]["runner"] == image


# --- tasks, builds, metrics -----------------------------------------------------------------


def test_tasks_need_a_deployed_function(api):
    fid = api.new_function()
    assert api.call("POST", f"/v1/task/{fid}", "")[1]["message"] == "NO_RUNNER"
    assert api.call("POST", "/v1/task/" + "0" * 24, "")[1]["message"] == "NOT_FOUND"


@pytest.mark.parametrize("result_after", [0, 1, 3])
def test_result_is_ready_after_the_configured_polls(result_after):
    with Platform.start(result_after=result_after) as server:
        api = Api(server)
        fid = api.new_function(deploy=True)
        status, task = api.call("POST", f"/v1/task/{fid}?a=1&b=x%20y", '{"hi":1}')
        assert status == 201 and OBJECT_ID.match(task["id"])
        for _ in range(result_after):
            assert api.call("GET", f"/v1/task/{task['id']}/result")[0] == 404
        # Once ready it stays ready; the Go starter echoes the body.
        for _ in range(2):
            assert api.call("GET", f"/v1/task/{task['id']}/result") == (200, {"hi": 1})


@pytest.mark.parametrize("lang, body, output", [
    ("GO", b"", b"Hello from GO by Vexa!"),
    ("CS", b"abc", b"abc"),
    ("PY", b"{}", b"Hello from Python by Vexa!"),
    ("JS", b"", b"Hello from JS by Vexa!"),
    ("RB", b"", b"Hello from Ruby by Vexa!"),
    ("RS", b"", b"Hello from RUST by Vexa!"),
])
def test_result_is_the_starter_handlers_output(platform, lang, body, output):
    api = Api(platform)
    fid = api.new_function(lang=lang, deploy=True)
    task = api.call("POST", f"/v1/task/{fid}", body)[1]["id"]
    api.call("GET", f"/v1/task/{task}/result")
    status, headers, reply = platform.send("GET", f"/v1/task/{task}/result",
                                           headers={"Authorization": api.token})
    assert (status, reply) == (200, output)
    assert dict(headers)["Content-Type"].startswith("text/plain")


def test_task_list_and_metrics(api):
    fid = api.new_function(deploy=True)
    assert api.call("GET", f"/v1/task/list?functionId={fid}")[1] == {"totalCount": 0,
                                                                     "results": []}
    first = api.call("POST", f"/v1/task/{fid}", "")[1]["id"]
    second = api.call("POST", f"/v1/task/{fid}", "")[1]["id"]
    for _ in range(2):
        api.call("GET", f"/v1/task/{first}/result")
    status, tasks = api.call("GET", f"/v1/task/list?functionId={fid}")
    assert status == 200 and tasks["totalCount"] == 2
    assert [(t["id"], t["progress"]) for t in tasks["results"]] == [(second, 0), (first, 100)]
    assert all(RFC3339_MS.match(t["issuedAt"]) for t in tasks["results"])
    assert api.call("GET", f"/v1/function/{fid}/metrics")[1] == {
        "todayTasks": 2, "pendingTasks": 1, "weekTasks": 2, "completedTasks": 1}
    assert api.call("GET", "/v1/task/list")[0] == 400
    assert api.call("GET", "/v1/build/list?functionId=" + "0" * 24)[0] == 404


def test_tasks_of_others_are_hidden(platform, api):
    fid = api.new_function(deploy=True)
    task = api.call("POST", f"/v1/task/{fid}", "")[1]["id"]
    other = Api(platform, platform.add_user()["apiKey"])
    assert other.call("GET", f"/v1/task/{task}/result")[0] == 404
    assert other.call("GET", f"/v1/task/list?functionId={fid}")[0] == 404
    assert other.call("POST", f"/v1/task/{fid}", "")[0] == 404


# --- public endpoints ---------------------------------------------------------------------------


def test_public_endpoint_lifecycle(platform, api):
    fid = api.new_function(deploy=True)
    status, endpoint = api.call("POST", f"/v1/endpoint/{fid}", "{}")
    assert status == 201 and OBJECT_ID.match(endpoint["id"])
    listed = api.call("GET", f"/v1/endpoint/{fid}/list")[1]
    assert listed["totalCount"] == 1 and listed["results"][0]["id"] == endpoint["id"]

    # Anyone may call it, without a token; each call is a task of the function.
    status, _, reply = platform.send("POST", f"/vx/{endpoint['id']}?q=1", b"payload")
    assert status == 202
    task = json.loads(reply)["id"]
    assert api.call("GET", f"/v1/task/list?functionId={fid}")[1]["results"][0]["id"] == task
    assert api.call("GET", f"/v1/task/{task}/result")[0] == 404
    assert api.call("GET", f"/v1/task/{task}/result") == (200, b"payload")

    assert api.call("DELETE", f"/v1/endpoint/{endpoint['id']}") == (204, b"")
    assert platform.send("GET", f"/vx/{endpoint['id']}")[0] == 404
    assert api.call("DELETE", f"/v1/endpoint/{endpoint['id']}")[0] == 404


def test_public_endpoint_of_a_sync_function_answers_with_the_output(platform, api):
    fid = api.new_function(deploy=True)
    api.call("PUT", f"/v1/function/{fid}/capabilities",
             {"timeout": 10, "cpuCount": 1, "memSize": 256, "privileged": True,
              "selfHosted": False, "sync": True})
    endpoint = api.call("POST", f"/v1/endpoint/{fid}", "{}")[1]["id"]
    assert platform.send("POST", f"/vx/{endpoint}", b"echo")[::2] == (200, b"echo")


@pytest.mark.parametrize("body, status", [("{}", 201), ("", 201), ("[]", 400), ("{", 400)])
def test_public_endpoint_creation_body(api, body, status):
    fid = api.new_function()
    assert api.call("POST", f"/v1/endpoint/{fid}", body)[0] == status


def test_public_endpoint_of_a_function_never_deployed(platform, api):
    fid = api.new_function()
    endpoint = api.call("POST", f"/v1/endpoint/{fid}", "{}")[1]["id"]
    status, _, reply = platform.send("GET", f"/vx/{endpoint}")
    assert (status, json.loads(reply)["message"]) == (409, "NO_RUNNER")


# --- nodes and the node agent ---------------------------------------------------------------


def test_node_agent_and_nodes():
    with Platform.start(agent_address="127.0.0.2") as server:
        api = Api(server)
        agent = http.client.HTTPConnection("127.0.0.2", 47336, timeout=5)
        agent.request("GET", "/node/register?uuid=true")
        reply = agent.getresponse()
        node = reply.read().decode()
        assert reply.status == 200 and UUID_V4.match(node)
        assert reply.getheader("Content-Type").startswith("text/plain")
        agent.close()

        assert api.call("POST", f"/v1/node/{node}", {"description": "my pc"})[0] == 201
        external = "3f2504e0-4f89-41d3-9a0c-0305e82c3301"
        assert api.call("POST", f"/v1/node/{external}", {"description": ""})[0] == 201
        nodes = api.call("GET", "/v1/node/list?limit=20")[1]
        assert nodes["totalCount"] == 2
        assert [(n["hash"], n["available"], n["description"]) for n in nodes["results"]] == [
            (node, True, "my pc"), (external, False, "")]

        assert api.call("POST", f"/v1/node/{node}", {"description": ""})[1]["message"] == \
            "ALREADY_EXISTS"
        assert api.call("DELETE", f"/v1/node/{node}") == (204, b"")
        assert api.call("DELETE", f"/v1/node/{node}")[1]["message"] == "NOT_FOUND"
        assert server.requests("agent")[0]["path"] == "/node/register?uuid=true"


@pytest.mark.parametrize("node, body, status, code", [
    ("3F2504E0-4F89-41D3-9A0C-0305E82C3301", {"description": ""}, 404, "NOT_FOUND"),
    ("3f2504e0-4f89-11d3-9a0c-0305e82c3301", {"description": ""}, 404, "NOT_FOUND"),
    ("not-a-node", {"description": ""}, 404, "NOT_FOUND"),
    ("3f2504e0-4f89-41d3-9a0c-0305e82c3301", {"description": "é"}, 400, "INVALID_DESCRIPTION"),
    ("3f2504e0-4f89-41d3-9a0c-0305e82c3301", {"description": 1}, 400, "INVALID_BODY"),
    ("3f2504e0-4f89-41d3-9a0c-0305e82c3301", "nope", 400, "INVALID_BODY"),
])
def test_node_assignment_is_validated(api, node, body, status, code):
    got, reply = api.call("POST", f"/v1/node/{node}", body)
    assert (got, reply["message"]) == (status, code)


@pytest.mark.parametrize("path", ["/node/register", "/node/register?uuid=false", "/other"])
def test_node_agent_refuses_other_requests(path):
    with Platform.start(agent_address="127.0.0.3") as server:
        agent = http.client.HTTPConnection("127.0.0.3", 47336, timeout=5)
        agent.request("GET", path)
        assert agent.getresponse().status in (400, 404)
        agent.close()
        assert server.send("GET", "/v1/health")[0] == 204


# --- test hooks ---------------------------------------------------------------------------------


def test_scripted_replies_override_a_number_of_requests(platform, api):
    platform.script("GET", "/v1/user/", 500, {"message": "BOOM"}, times=2)
    platform.script("GET", "/v1/user/", 200, "plain text")
    replies = [platform.send("GET", "/v1/user/", headers={"Authorization": api.token})
               for _ in range(4)]
    assert [(s, b) for s, _, b in replies[:3]] == [
        (500, b'{"message":"BOOM"}'), (500, b'{"message":"BOOM"}'), (200, b"plain text")]
    assert dict(replies[0][1])["Content-Type"] == "application/json"
    assert dict(replies[2][1])["Content-Type"].startswith("text/plain")
    assert replies[3][0] == 200 and b"email" in replies[3][2]


def test_scripted_path_with_query_matches_only_that_query(platform, api):
    platform.script("GET", "/v1/function/list?limit=20", 201, "{}")
    assert api.call("GET", "/v1/function/list?limit=5")[0] == 200
    assert api.call("GET", "/v1/function/list?limit=20") == (201, {})
    platform.script("GET", "/v1/function/list", 202, "{}")
    assert api.call("GET", "/v1/function/list?limit=5")[0] == 202


def test_scripted_drop_closes_without_a_reply(platform):
    platform.script("POST", "/v1/auth/apiKey", 0, drop=True)
    with pytest.raises((http.client.RemoteDisconnected, ConnectionResetError)):
        platform.send("POST", "/v1/auth/apiKey", "{}")
    assert platform.send("POST", "/v1/auth/apiKey", "{}")[0] == 401


@pytest.mark.parametrize("spec", [
    {"path": "/v1/user/", "status": 200},
    {"method": "GET", "path": "v1/user", "status": 200},
    {"method": "GET", "path": "/v1/user/", "status": 99},
    {"method": "GET", "path": "/v1/user/", "status": 200, "times": 0},
    {"method": "GET", "path": "/v1/user/", "status": 200, "body": {"not": "text"}},
])
def test_bad_scripts_are_refused(platform, spec):
    assert platform.control("POST", "/_control/script", spec)[0] == 400


def test_request_log_keeps_header_order_spelling_and_bytes(platform):
    head = (b"POST /v1/task/abc?x=%20y HTTP/1.1\r\nHost: localhost\r\nauthorization: T1\r\n"
            b"X-Powered-By: 1.2.3\r\nContent-Type:   application/json  \r\nX-Dup: a\r\n"
            b"X-Dup: b\r\nContent-Length: 4\r\nConnection: close\r\n\r\n")
    reply = raw_exchange(platform, head + b"\x00\xff{}")
    assert status_of(reply) == 401
    logged = platform.requests()[-1]
    assert logged["method"] == "POST" and logged["path"] == "/v1/task/abc?x=%20y"
    assert logged["headers"] == [["Host", "localhost"], ["authorization", "T1"],
                                 ["X-Powered-By", "1.2.3"], ["Content-Type", "application/json"],
                                 ["X-Dup", "a"], ["X-Dup", "b"], ["Content-Length", "4"],
                                 ["Connection", "close"]]
    assert logged["body"] == b"\x00\xff{}"
    assert abs(logged["time_ns"] - time.time_ns()) < 5e9


def test_request_log_order_and_reset(platform, api):
    fid = api.new_function()
    platform.script("GET", "/v1/user/", 500)
    platform.send("GET", "/v1/health")
    platform.send("GET", "/nowhere")
    paths = [r["path"] for r in platform.requests()]
    assert paths == ["/v1/auth/apiKey", "/v1/function/", "/v1/health", "/nowhere"]
    times = [r["time_ns"] for r in platform.requests()]
    assert times == sorted(times)
    platform.reset()
    assert platform.requests() == []
    # Scripts are gone, the data stays.
    assert api.call("GET", "/v1/user/")[0] == 200
    assert api.call("GET", f"/v1/function/{fid}/check")[0] == 200


# --- bad input never brings it down -------------------------------------------------------------


GET_HEALTH = b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n"
POST_KEY = b"POST /v1/auth/apiKey HTTP/1.1\r\nHost: 127.0.0.1\r\n"


@pytest.mark.parametrize("raw, status", [
    (b"garbage\r\n\r\n", 400),
    (b"GET /v1/health\r\n\r\n", 400),
    (b"GET  /v1/health HTTP/1.1\r\n\r\n", 400),
    (b"GET v1/health HTTP/1.1\r\n\r\n", 400),
    (b"GET /v1/health HTTP/2.0\r\n\r\n", 505),
    (GET_HEALTH + b"No colon here\r\n\r\n", 400),
    (GET_HEALTH + b"Bad Name: x\r\n\r\n", 400),
    (GET_HEALTH + b"A: b\r\n folded\r\n\r\n", 400),
    (GET_HEALTH + b"X: " + b"a" * 70000 + b"\r\n\r\n", 431),
    (GET_HEALTH + b"X: y\r\n" * 101 + b"\r\n", 431),
    (POST_KEY + b"Content-Length: 99999999999\r\n\r\n", 413),
    (POST_KEY + b"Content-Length: 9000000\r\n\r\n", 413),
    (POST_KEY + b"Content-Length: -1\r\n\r\n", 400),
    (POST_KEY + b"Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400),
    (POST_KEY + b"Transfer-Encoding: gzip\r\n\r\n", 501),
    (POST_KEY + b"Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n", 400),
    (POST_KEY + b"Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400),
    (POST_KEY + b"Transfer-Encoding: chunked\r\n\r\n2\r\n{}XX0\r\n\r\n", 400),
    (POST_KEY + b"Transfer-Encoding: chunked\r\n\r\n1\r\n{}\r\n0\r\n\r\n", 400),
    (POST_KEY + b"Expect: magic\r\nContent-Length: 2\r\n\r\n{}", 417),
    (b"DELETE /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405),
    (b"GET /v1//function HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404),
    (b"GET /v1/function/%00/check HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 401),
])
def test_malformed_requests_get_a_json_error(platform, raw, status):
    reply = raw_exchange(platform, raw)
    assert status_of(reply) == status
    body = reply.split(b"\r\n\r\n", 1)[1]
    assert json.loads(body)["message"]
    assert platform.send("GET", "/v1/health")[0] == 204


@pytest.mark.parametrize("body", [
    "", "null", "[]", "1", '"text"', "{", '{"name":', "{}" + "x", "\xff\xfe", "[" * 100000,
    '{"a":' * 5000 + "1" + "}" * 5000, '{"name":"\\ud800"}', '{"name":1e999}',
])
@pytest.mark.parametrize("method, path", [
    ("POST", "/v1/function/"), ("PATCH", "/v1/function/{fid}"),
    ("PUT", "/v1/function/{fid}/capabilities"), ("POST", "/v1/function/{fid}/runner"),
    ("POST", "/v1/node/3f2504e0-4f89-41d3-9a0c-0305e82c3301"), ("POST", "/_control/script"),
    ("POST", "/_control/user"),
])
def test_bad_json_bodies_are_refused(platform, api, method, path, body):
    fid = api.new_function()
    if path.startswith("/_control/"):
        status, _, reply = platform.control(method, path, body.encode("latin-1"))
        reply = json.loads(reply)
    else:
        status, reply = api.call(method, path.format(fid=fid), body.encode("latin-1"))
    assert status == 400, reply
    assert reply["message"] == "INVALID_BODY" or reply["message"].startswith("INVALID_")


def test_chunked_body_keep_alive_and_expect_continue(platform):
    with socket.create_connection((platform.host, platform.port), timeout=5) as sock:
        rest = json.dumps({"key": platform.api_key})[4:].encode()
        sock.sendall(b"POST /v1/auth/apiKey HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked"
                     b"\r\n\r\n4;ext=1\r\n{\"ke\r\n" + b"%x\r\n" % len(rest) + rest +
                     b"\r\n0\r\nT: 1\r\n\r\n")
        first = sock.recv(65536)
        assert status_of(first) == 200 and b"accessToken" in first
        sock.sendall(b"POST /v1/auth/apiKey HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     b"Expect: 100-continue\r\nContent-Length: 2\r\n\r\n")
        assert sock.recv(65536) == b"HTTP/1.1 100 Continue\r\n\r\n"
        sock.sendall(b"{}")
        assert status_of(sock.recv(65536)) == 401
        sock.sendall(b"GET /v1/health HTTP/1.0\r\n\r\n")
        last = sock.recv(65536)
        assert status_of(last) == 204 and b"Connection: close" in last
        assert sock.recv(65536) == b""
    assert [r["body"] for r in platform.requests()][:2] == [
        json.dumps({"key": platform.api_key}).encode(), b"{}"]


def test_many_connections_at_once(platform):
    sockets = [socket.create_connection((platform.host, platform.port)) for _ in range(50)]
    for sock in sockets:
        sock.sendall(b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    assert all(status_of(sock.recv(4096)) == 204 for sock in sockets)
    for sock in sockets:
        sock.close()


# --- persistence ----------------------------------------------------------------------------------


def test_data_survives_a_restart(tmp_path):
    data = tmp_path / "state.json"
    with Platform.start(data=data) as server:
        api = Api(server)
        fid = api.new_function("kept", deploy=True)
        task = api.call("POST", f"/v1/task/{fid}", "body")[1]["id"]
        key = server.api_key
        token = api.token
    assert json.loads(data.read_text().splitlines()[0])["version"] == 1
    assert not [p for p in tmp_path.iterdir() if p.name != "state.json"]

    with Platform.start(data=data) as server:
        assert server.api_key == key
        api = Api(server)
        # The old token is still good, and the task remembers its poll.
        assert api.call("GET", f"/v1/function/{fid}", token=token)[1]["name"] == "kept"
        assert api.call("GET", f"/v1/task/{task}/result") == (404, {
            "message": "NOT_FOUND", "detail": "the result is not ready yet"})
    with Platform.start(data=data) as server:
        assert Api(server).call("GET", f"/v1/task/{task}/result") == (200, b"body")


@pytest.mark.parametrize("contents", [b"{not json", b"[]", b'{"version":2}',
                                      b'{"version":1,"functions":[{"id":1}]}'])
def test_unreadable_data_file_is_left_alone(tmp_path, contents):
    data = tmp_path / "state.json"
    data.write_bytes(contents)
    result = subprocess.run([str(BINARY), "--port", "0", "--data", str(data)],
                            capture_output=True, text=True, timeout=10)
    assert result.returncode == 1
    assert str(data) in result.stderr
    assert data.read_bytes() == contents


def test_data_file_in_missing_folder_is_reported(tmp_path):
    result = subprocess.run([str(BINARY), "--port", "0", "--data",
                             str(tmp_path / "missing" / "state.json")],
                            capture_output=True, text=True, timeout=10)
    assert result.returncode == 1 and "cannot write" in result.stderr


@pytest.mark.parametrize("opts, env, why", [
    ({"no_engine": True}, {}, "--no-engine was given"),
    ({}, {}, "no --registry to pull images from"),
    ({"registry": "http://127.0.0.1:9"}, {"DOCKER_HOST": "unix:///nonexistent/docker.sock"},
     "no Docker engine answers at unix:///nonexistent/docker.sock"),
    ({"registry": "http://127.0.0.1:9"}, {"DOCKER_HOST": "ssh://somewhere"},
     "the docker context names an engine this server cannot reach"),
])
def test_without_an_engine_tasks_get_made_up_results_and_it_says_so(opts, env, why):
    with Platform.start(env=env, **opts) as server:
        assert (f"vexa-local runs no functions ({why}): tasks get made-up results"
                in server.stdout_lines())
        if "registry" in opts:
            return  # registering an image would need the registry to hold it
        api = Api(server)
        fid = api.new_function(deploy=True)
        task = api.call("POST", f"/v1/task/{fid}", '{"x":1}')[1]["id"]
        api.call("GET", f"/v1/task/{task}/result")
        assert api.call("GET", f"/v1/task/{task}/result") == (200, {"x": 1})
        listed = api.call("GET", f"/v1/task/list?functionId={fid}")[1]["results"]
        assert listed[0]["status"] == "COMPLETED" and listed[0]["resultStatus"] == 200


def test_data_file_of_the_version_before_real_runs_still_loads(tmp_path):
    data = tmp_path / "state.json"
    with Platform.start(data=data) as server:
        api = Api(server)
        fid = api.new_function("old", deploy=True)
        done = api.call("POST", f"/v1/task/{fid}", "done")[1]["id"]
        api.call("GET", f"/v1/task/{done}/result")
        api.call("GET", f"/v1/task/{done}/result")
        waiting = api.call("POST", f"/v1/task/{fid}", "waiting")[1]["id"]
    # The keys that real runs added are dropped, as a file of the version before holds them,
    # from the snapshot and from each change after it.
    lines = [json.loads(line) for line in data.read_text().splitlines()]
    tasks = lines[0]["tasks"] + [c["value"] for line in lines[1:] for c in line["changes"]
                                 if c.get("put") == "task"]
    builds = lines[0]["builds"] + [c["value"] for line in lines[1:] for c in line["changes"]
                                   if c.get("put") == "build"]
    for task in tasks:
        for key in ("status", "resultStatus", "resultType", "startedAtMs"):
            del task[key]
    for build in builds:
        del build["finishedAtMs"], build["detail"]
    data.write_text("".join(json.dumps(line) + "\n" for line in lines))
    with Platform.start(data=data) as server:
        api = Api(server)
        assert api.call("GET", f"/v1/task/{done}/result") == (200, b"done")
        listed = {t["id"]: t["status"] for t in
                  api.call("GET", f"/v1/task/list?functionId={fid}")[1]["results"]}
        assert listed == {done: "COMPLETED", waiting: "PENDING"}
        assert api.call("GET", f"/v1/build/list?functionId={fid}")[1]["results"][0]["status"] \
            == "SUCCESS"


# --- where the state is kept --------------------------------------------------------------------


def state_env(tmp_path, xdg):
    """The environment of a user whose home is tmp_path/home, with XDG_STATE_HOME as `xdg`
    says: None unset, else the text ("{tmp}" for tmp_path)."""
    env = {"HOME": str(tmp_path / "home"), "XDG_STATE_HOME": None}
    if xdg is not None:
        env["XDG_STATE_HOME"] = xdg.format(tmp=tmp_path)
    (tmp_path / "home").mkdir(exist_ok=True)
    return env


@pytest.mark.parametrize("xdg, where", [
    (None, "home/.local/state/vexa-local/data.jsonl"),
    ("", "home/.local/state/vexa-local/data.jsonl"),
    ("relative/state", "home/.local/state/vexa-local/data.jsonl"),
    ("{tmp}/xdg", "xdg/vexa-local/data.jsonl"),
    ("{tmp}/xdg/", "xdg/vexa-local/data.jsonl"),
])
def test_the_state_is_kept_by_default_in_the_users_state_folder(tmp_path, xdg, where):
    env = state_env(tmp_path, xdg)
    expected = tmp_path / where
    with Platform.start(memory=False, env=env) as first:
        assert f"vexa-local data file: {expected}" in first.stdout_lines()
        api = Api(first)
        function = api.new_function("kept")
    assert expected.is_file() and (expected.stat().st_mode & 0o077) == 0
    assert (expected.parent.stat().st_mode & 0o777) == 0o700
    # A second run finds the function the first one made, with the same key.
    with Platform.start(memory=False, env=env) as second:
        assert second.api_key == first.api_key
        assert Api(second).call("GET", f"/v1/function/{function}")[0] == 200


def test_memory_keeps_nothing_on_disk(tmp_path):
    env = state_env(tmp_path, "{tmp}/xdg")
    with Platform.start(memory=True, env=env) as server:
        assert ("vexa-local keeps its state in memory only (--memory): it is gone once it stops"
                in server.stdout_lines())
        Api(server).new_function("gone")
    assert not (tmp_path / "xdg").exists() and list((tmp_path / "home").iterdir()) == []


@pytest.mark.parametrize("args, env, message, status", [
    (["--memory", "--data", "x"], {}, "--memory and --data exclude each other", 2),
    (["--memory=yes"], {}, "option --memory takes no value", 2),
    ([], {"HOME": None, "XDG_STATE_HOME": None}, "give --data FILE, or --memory", 1),
    ([], {"HOME": "relative", "XDG_STATE_HOME": None}, "give --data FILE, or --memory", 1),
])
def test_no_place_for_the_state_is_reported(args, env, message, status):
    environment = dict(os.environ)
    for name, value in env.items():
        if value is None:
            environment.pop(name, None)
        else:
            environment[name] = value
    result = subprocess.run([str(BINARY), "--port", "0", *args], capture_output=True, text=True,
                            timeout=10, env=environment)
    assert result.returncode == status and message in result.stderr
    assert "listening" not in result.stdout
