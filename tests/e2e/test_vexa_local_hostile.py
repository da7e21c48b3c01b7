"""The local platform under hostile or careless clients: its control API, DNS rebinding, response
splitting, shutdown under load, its data file, bounded queues, slow clients and descriptor
exhaustion."""
import json
import resource
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from local_platform import BINARY, Platform, platform  # noqa: E402,F401
from test_vexa_local import Api, api, raw_exchange, status_of  # noqa: E402,F401


def raw_request(server, data, timeout=10.0, source=None):
    """Sends one request on a new connection and returns the reply (until the server closes)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.settimeout(timeout)
        if source:
            sock.bind((source, 0))
        sock.connect((server.host, server.port))
        sock.sendall(data)
        return read_until_closed(sock)


def read_until_closed(sock):
    chunks = []
    try:
        while chunk := sock.recv(65536):
            chunks.append(chunk)
    except ConnectionResetError:
        pass
    return b"".join(chunks)


def control_with(server, method, path, body=None, **headers):
    """A control request with exactly these headers (the secret only when given)."""
    if isinstance(body, (dict, list)):
        body = json.dumps(body)
    return server.send(method, path, body, headers)


# --- the control API --------------------------------------------------------------------------


def test_control_api_is_off_unless_asked_for():
    with Platform.start(control=False) as server:
        assert server.control_secret is None
        script = {"method": "GET", "path": "/v1/health", "status": 500}
        for secret in ["", "anything"]:
            status, _, _ = control_with(server, "POST", "/_control/script", script,
                                        **{"Content-Type": "application/json",
                                           "X-Control-Secret": secret})
            assert status == 404
        assert control_with(server, "GET", "/_control/requests")[0] == 404
        assert server.send("GET", "/v1/health")[0] == 204


@pytest.mark.parametrize("change, status", [
    ({"X-Control-Secret": None}, 401),
    ({"X-Control-Secret": "0" * 64}, 401),
    ({"X-Control-Secret": ""}, 401),
    ({"Host": "attacker.example:3100"}, 403),
    ({"Host": "127.0.0.1.attacker.example"}, 403),
    ({"Origin": "http://127.0.0.1:3100"}, 403),
    ({"Origin": "null"}, 403),
    ({"Content-Type": "text/plain"}, 415),
    ({"Content-Type": None}, 415),
])
def test_control_api_refuses_strangers(platform, change, status):
    headers = {"Host": f"127.0.0.1:{platform.port}", "Content-Type": "application/json",
               "X-Control-Secret": platform.control_secret}
    headers.update(change)
    headers = {k: v for k, v in headers.items() if v is not None}
    script = {"method": "GET", "path": "/v1/health", "status": 500}
    for method, path, body in [("POST", "/_control/script", script),
                               ("POST", "/_control/user", {"apiKey": "0f1e2d3c-4b5a-4978-8695-"
                                                                     "a4b3c2d1e0f9"}),
                               ("POST", "/_control/reset", {})]:
        got, _, reply = control_with(platform, method, path, body, **headers)
        assert got == status, reply
    if "Content-Type" not in change:
        assert control_with(platform, "GET", "/_control/requests", **headers)[0] == status
    # Nothing took effect: no script, no account, the log is still there.
    assert platform.send("GET", "/v1/health")[0] == 204
    assert platform.send("POST", "/v1/auth/apiKey",
                         '{"key":"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"}')[0] == 401
    assert [r["path"] for r in platform.requests()][0] == "/v1/health"


def test_control_api_takes_its_secret_from_a_file(tmp_path):
    secret = tmp_path / "secret"
    secret.write_text("s3cret-for-this-run-only\n")
    with Platform.start(control=False, control_secret_file=secret) as server:
        assert server.control_secret is None
        server.control_secret = "s3cret-for-this-run-only"
        server.script("GET", "/v1/health", 503)
        assert server.send("GET", "/v1/health")[0] == 503


@pytest.mark.parametrize("contents", ["short\n", "with blanks in the secret\n", ""])
def test_unfit_control_secret_file_is_refused(tmp_path, contents):
    secret = tmp_path / "secret"
    secret.write_text(contents)
    result = subprocess.run([str(BINARY), "--port", "0", "--control-secret-file", str(secret)],
                            capture_output=True, text=True, timeout=10)
    assert result.returncode == 1 and str(secret) in result.stderr


@pytest.mark.parametrize("host, status", [
    ("attacker.example:{port}", 403),
    ("attacker.example", 403),
    ("127.0.0.1.nip.example:{port}", 403),
    ("localhost.attacker.example", 403),
    ("10.0.0.1:{port}", 403),
    ("127.0.0.1:x", 403),
    ("127.0.0.1:{port}", 204),
    ("127.0.0.2", 204),
    ("localhost:{port}", 204),
    ("LOCALHOST", 204),
    ("[::1]:{port}", 204),
])
def test_api_on_loopback_answers_only_a_loopback_host(platform, host, status):
    head = f"GET /v1/health HTTP/1.1\r\nHost: {host.format(port=platform.port)}\r\n" \
           "Connection: close\r\n\r\n"
    assert status_of(raw_request(platform, head.encode())) == status


def test_two_host_headers_must_both_be_loopback(platform):
    reply = raw_request(platform, b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                  b"Host: attacker.example\r\nConnection: close\r\n\r\n")
    assert status_of(reply) == 403


# --- response splitting -------------------------------------------------------------------------


@pytest.mark.parametrize("content_type", [
    "text/plain\r\nX-Injected: 1", "text/plain\nX-Injected: 1", "text/plain\r", "a\x00b",
    "a\tb", "a\x7fb",
])
def test_scripted_content_type_cannot_add_header_lines(platform, content_type):
    spec = {"method": "GET", "path": "/v1/health", "status": 200, "body": "x",
            "contentType": content_type}
    status, _, reply = platform.control("POST", "/_control/script", spec)
    assert status == 400 and b"contentType" in reply
    with socket.create_connection((platform.host, platform.port), timeout=5) as sock:
        sock.sendall(b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" * 2)
        time.sleep(0.2)
        replies = sock.recv(65536)
    assert replies.count(b"HTTP/1.1 204 ") == 2 and b"X-Injected" not in replies


# --- stopping while requests are under way -------------------------------------------------------


def test_sigterm_answers_the_requests_under_way(tmp_path):
    data = tmp_path / "state.json"
    server = Platform.start(data=data)
    try:
        api = Api(server)
        fid = api.new_function(deploy=True)
        connections = []
        for _ in range(4):
            sock = socket.create_connection((server.host, server.port), timeout=10)
            sock.sendall(b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            assert status_of(sock.recv(65536)) == 204
            connections.append(sock)
        head = (f"POST /v1/task/{fid} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                f"Authorization: {api.token}\r\nContent-Length: 4\r\n\r\nab").encode()
        for sock in connections:
            sock.sendall(head)
        time.sleep(0.3)
        server.process.send_signal(signal.SIGTERM)
        time.sleep(0.3)
        # No new client is taken any more.
        with pytest.raises(OSError):
            with socket.create_connection((server.host, server.port), timeout=2) as late:
                late.sendall(b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                if not late.recv(65536):
                    raise ConnectionResetError
        for sock in connections:
            sock.sendall(b"cd")
        replies = [read_until_closed(sock) for sock in connections]
        for sock in connections:
            sock.close()
        assert server.process.wait(10) == 0
    finally:
        server.stop()
    for reply in replies:
        assert status_of(reply) == 201, reply
        assert b"Connection: close\r\n" in reply
    created = {json.loads(reply.split(b"\r\n\r\n", 1)[1])["id"] for reply in replies}
    with Platform.start(data=data) as server:
        listed = Api(server).call("GET", f"/v1/task/list?functionId={fid}")[1]
        assert {t["id"] for t in listed["results"]} == created


# --- the data file ---------------------------------------------------------------------------------


def test_second_server_on_one_data_file_refuses_to_start(tmp_path):
    data = tmp_path / "state.json"
    with Platform.start(data=data) as first:
        Api(first).new_function("kept")
        before = data.read_bytes()
        result = subprocess.run([str(BINARY), "--port", "0", "--data", str(data)],
                                capture_output=True, text=True, timeout=10)
        assert result.returncode == 1
        assert f"{data} is in use by another vexa-local" in result.stderr
        assert result.stdout == ""
        assert data.read_bytes() == before
        Api(first).new_function("more")
    with Platform.start(data=data) as server:
        names = [f["name"] for f in Api(server).call("GET", "/v1/function/list")[1]["results"]]
        assert names == ["kept", "more"]


def everything_visible(server, api, fid, other):
    """What the API shows of every kind of record, to compare across a restart."""
    view = {}
    view["function"] = api.call("GET", f"/v1/function/{fid}")[1]
    view["functions"] = api.call("GET", "/v1/function/list")[1]
    view["tasks"] = api.call("GET", f"/v1/task/list?functionId={fid}")[1]
    view["builds"] = api.call("GET", f"/v1/build/list?functionId={fid}")[1]
    view["endpoints"] = api.call("GET", f"/v1/endpoint/{fid}/list")[1]
    view["nodes"] = api.call("GET", "/v1/node/list")[1]
    view["metrics"] = api.call("GET", f"/v1/function/{fid}/metrics")[1]
    view["other user"] = other.call("GET", "/v1/user/")[1]
    return view


def test_every_kind_of_change_survives_a_restart(tmp_path):
    data = tmp_path / "state.json"
    with Platform.start(data=data, agent_address="127.0.0.4", task_history=2) as server:
        api = Api(server)
        other = Api(server, server.add_user(email="b@example.org")["apiKey"])
        gone = api.new_function("gone", deploy=True)
        api.call("POST", f"/v1/task/{gone}", "x")
        api.call("POST", f"/v1/endpoint/{gone}", "{}")
        assert api.call("DELETE", f"/v1/function/{gone}")[0] == 204
        fid = api.new_function("kept", deploy=True)
        api.call("PATCH", f"/v1/function/{fid}", {"name": "renamed", "description": "new"})
        api.call("PUT", f"/v1/function/{fid}/capabilities",
                 {"timeout": 60, "cpuCount": 2, "memSize": 512, "privileged": False,
                  "selfHosted": True, "sync": False})
        api.call("POST", f"/v1/function/{fid}/runner", {"tag": "v2", "arch": ["arm64"]})
        tasks = [api.call("POST", f"/v1/task/{fid}", f"body {i}")[1]["id"] for i in range(5)]
        for task in tasks[:4]:
            for _ in range(2):
                api.call("GET", f"/v1/task/{task}/result")
        api.call("GET", f"/v1/task/{tasks[4]}/result")  # one poll, not ready yet
        kept_endpoint = api.call("POST", f"/v1/endpoint/{fid}", "{}")[1]["id"]
        dropped = api.call("POST", f"/v1/endpoint/{fid}", "{}")[1]["id"]
        api.call("DELETE", f"/v1/endpoint/{dropped}")
        node = "3f2504e0-4f89-41d3-9a0c-0305e82c3301"
        api.call("POST", f"/v1/node/{node}", {"description": "kept"})
        api.call("POST", "/v1/node/3f2504e0-4f89-41d3-9a0c-0305e82c3302", {"description": "x"})
        api.call("DELETE", "/v1/node/3f2504e0-4f89-41d3-9a0c-0305e82c3302")
        before = everything_visible(server, api, fid, other)
        tokens = (api.token, other.token)

    # Only the two newest finished tasks are kept, and the pending one.
    assert [t["id"] for t in before["tasks"]["results"]] == [tasks[4], tasks[3], tasks[2]]
    assert before["endpoints"]["results"][0]["id"] == kept_endpoint
    with Platform.start(data=data, agent_address="127.0.0.4", task_history=2) as server:
        api = Api(server)
        api.token = tokens[0]
        other = Api(server)
        other.token = tokens[1]
        assert everything_visible(server, api, fid, other) == before
        assert api.call("GET", f"/v1/task/{tasks[0]}/result")[0] == 404
        assert api.call("GET", f"/v1/task/{tasks[4]}/result") == (200, b"body 4")
        assert api.call("GET", f"/v1/function/{gone}")[0] == 404


def test_a_shorter_history_forgets_the_oldest_finished_tasks_at_start(tmp_path):
    data = tmp_path / "state.json"
    with Platform.start(data=data, result_after=0) as server:
        api = Api(server)
        fid = api.new_function(deploy=True)
        tasks = [api.call("POST", f"/v1/task/{fid}", "")[1]["id"] for _ in range(4)]
        for task in tasks:
            api.call("GET", f"/v1/task/{task}/result")
    with Platform.start(data=data, result_after=0, task_history=1) as server:
        listed = Api(server).call("GET", f"/v1/task/list?functionId={fid}")[1]
        assert [t["id"] for t in listed["results"]] == [tasks[3]]


def written_bytes(process):
    """Bytes the process has handed to write(2) and send(2) so far."""
    for line in Path(f"/proc/{process.pid}/io").read_text().splitlines():
        if line.startswith("wchar:"):
            return int(line.split()[1])
    raise AssertionError("no wchar in /proc/PID/io")


def test_a_write_costs_the_same_whatever_the_size_of_the_state(tmp_path):
    data = tmp_path / "state.json"
    with Platform.start(data=data) as server:
        api = Api(server)
        fid = api.new_function(deploy=True)
        api.call("POST", f"/v1/task/{fid}", "x" * 300000)
        before = written_bytes(server.process)
        for _ in range(20):
            api.call("POST", f"/v1/task/{fid}", "small")
        # Each change is appended: about a line per task, never the 400 kB snapshot again.
        assert written_bytes(server.process) - before < 20 * 2000


def test_a_change_cut_short_by_a_crash_is_dropped(tmp_path):
    data = tmp_path / "state.json"
    with Platform.start(data=data) as server:
        fid = Api(server).new_function("kept")
    with data.open("ab") as file:
        file.write(b'{"changes":[{"put":"function","value":{"id":"')
    with Platform.start(data=data) as server:
        api = Api(server)
        assert [f["id"] for f in api.call("GET", "/v1/function/list")[1]["results"]] == [fid]
        api.new_function("after")
    with Platform.start(data=data) as server:
        assert Api(server).call("GET", "/v1/function/list")[1]["totalCount"] == 2


@pytest.mark.parametrize("line", [b"not json\n", b'{"changes":[{"put":"alien","value":1}]}\n',
                                  b'{"other":1}\n'])
def test_a_damaged_change_line_is_reported(tmp_path, line):
    data = tmp_path / "state.json"
    with Platform.start(data=data) as server:
        Api(server).new_function("kept")
    with data.open("ab") as file:
        file.write(line + b'{"changes":[]}\n')
    contents = data.read_bytes()
    result = subprocess.run([str(BINARY), "--port", "0", "--data", str(data)],
                            capture_output=True, text=True, timeout=10)
    assert result.returncode == 1
    assert f"{data} is not a vexa-local data file: line " in result.stderr
    assert data.read_bytes() == contents


def test_stale_temporaries_are_removed_at_start(tmp_path):
    data = tmp_path / "state.json"
    stale = [tmp_path / ".state.json.Ab12Cd", tmp_path / ".state.json.zzzzzz"]
    others = [tmp_path / ".other.json.Ab12Cd", tmp_path / ".state.json.Ab12Cde",
              tmp_path / "state.json.Ab12Cd"]
    for path in stale + others:
        path.write_text("{}")
    with Platform.start(data=data):
        pass
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        [p.name for p in others] + ["state.json"])


# --- bounded queues ----------------------------------------------------------------------------


def test_script_queue_is_bounded(platform):
    spec = {"method": "GET", "path": "/v1/user/", "status": 500}
    for _ in range(1000):
        assert platform.control("POST", "/_control/script", spec)[0] == 204
    status, _, reply = platform.control("POST", "/_control/script", spec)
    assert status == 429 and json.loads(reply)["message"] == "TOO_MANY_SCRIPTS"
    platform.reset()
    big = dict(spec, body="x" * (7 * 1024 * 1024))
    assert platform.control("POST", "/_control/script", big)[0] == 204
    assert platform.control("POST", "/_control/script", big)[0] == 204
    assert platform.control("POST", "/_control/script", big)[0] == 429
    # Using scripts up makes room again.
    assert platform.send("GET", "/v1/user/")[0] == 500
    assert platform.control("POST", "/_control/script", big)[0] == 204


def test_scripts_for_a_path_and_for_its_query_keep_their_order(platform):
    platform.script("GET", "/v1/function/list", 501)
    platform.script("GET", "/v1/function/list?limit=5", 502)
    platform.script("GET", "/v1/function/list", 503)
    got = [platform.send("GET", "/v1/function/list?limit=5")[0] for _ in range(3)]
    assert got == [501, 502, 503]


def test_request_log_keeps_the_newest_within_its_bound(platform):
    body = b"y" * (7 * 1024 * 1024)
    for marker in [b"1", b"2", b"3"]:
        platform.send("POST", "/v1/health", marker + body[1:])
    platform.send("GET", "/v1/health")
    logged = platform.requests()
    assert sum(len(r["body"]) for r in logged) <= 16 * 1024 * 1024
    assert [r["body"][:1] for r in logged] == [b"2", b"3", b""]


# --- slow clients and many connections ---------------------------------------------------------


def test_a_connection_that_sends_nothing_is_closed(platform):
    with socket.create_connection((platform.host, platform.port), timeout=10) as sock:
        assert sock.recv(65536) == b""


def test_a_head_that_never_ends_times_out(platform):
    with socket.create_connection((platform.host, platform.port), timeout=20) as sock:
        sock.sendall(b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        assert status_of(read_until_closed(sock)) == 408


def test_one_address_gets_a_share_of_the_connections(platform):
    held = [socket.create_connection((platform.host, platform.port), timeout=5)
            for _ in range(64)]
    try:
        refused = raw_request(platform, b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        assert status_of(refused) == 503
        elsewhere = raw_request(platform, b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                          b"Connection: close\r\n\r\n", source="127.0.0.5")
        assert status_of(elsewhere) == 204
    finally:
        for sock in held:
            sock.close()


def test_running_low_on_descriptors_answers_503():
    def few_descriptors():
        resource.setrlimit(resource.RLIMIT_NOFILE, (48, 48))

    process = subprocess.Popen([str(BINARY), "--port", "0"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, preexec_fn=few_descriptors)
    try:
        port = None
        for line in process.stdout:
            if line.startswith(b"vexa-local listening on "):
                port = int(line.rsplit(b":", 1)[1])
                break
        sockets = []
        for _ in range(60):
            sock = socket.create_connection(("127.0.0.1", port), timeout=5)
            sock.sendall(b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            sockets.append(sock)
        statuses = []
        for sock in sockets:
            try:
                statuses.append(status_of(sock.recv(65536)))
            except ConnectionResetError:
                statuses.append("reset")
        for sock in sockets:
            sock.close()
        # Some are served; the others learn at once that the server is full.
        assert None not in statuses and "reset" not in statuses
        assert 503 in statuses and statuses.count(204) >= 10
        time.sleep(0.5)
        reply = raw_exchange(type("S", (), {"host": "127.0.0.1", "port": port}),
                             b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        assert status_of(reply) == 204
    finally:
        process.send_signal(signal.SIGTERM)
        assert process.wait(10) == 0


# --- small ones ----------------------------------------------------------------------------------


def test_a_nul_byte_does_not_end_a_json_body(platform):
    body = json.dumps({"key": platform.api_key}).encode() + b"\x00junk"
    status, _, reply = platform.send("POST", "/v1/auth/apiKey", body)
    assert status == 400 and json.loads(reply)["message"] == "INVALID_BODY"


@pytest.mark.parametrize("arch, status, stored", [
    (["amd64", "amd64", "arm64", "amd64"], 201, ["amd64", "arm64"]),
    (["arm64"] * 16, 201, ["arm64"]),
    (["amd64"] * 17, 400, None),
    (["amd64"] * 100000, 400, None),
])
def test_runner_architectures_are_deduplicated_and_bounded(api, arch, status, stored):
    fid = api.new_function()
    got, reply = api.call("POST", f"/v1/function/{fid}/runner", {"tag": "t1", "arch": arch})
    assert got == status, reply
    runner = api.call("GET", f"/v1/function/{fid}")[1].get("runner")
    assert (runner["arch"] if runner else None) == stored
