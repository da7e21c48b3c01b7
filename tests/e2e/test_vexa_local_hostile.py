"""The local platform under hostile or careless clients: its control API, DNS rebinding, response
splitting, shutdown under load, its data file, bounded queues, slow clients and descriptor
exhaustion."""
import http.client
import json
import os
import re
import resource
import signal
import socket
import subprocess
import sys
import threading
import time
import uuid
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from local_platform import BINARY, Platform, platform, read_until_closed  # noqa: E402,F401
from test_vexa_local import Api, api, raw_exchange, status_of  # noqa: E402,F401
from vx import BUILD_DIR  # noqa: E402

# Resident-memory figures mean nothing under the sanitizers' allocator, which holds freed memory
# on purpose.
memory_figures = pytest.mark.skipif(
    "VX_SANITIZE:BOOL=ON" in (BUILD_DIR / "CMakeCache.txt").read_text(),
    reason="sanitizer builds hold memory on purpose")


def raw_request(server, data, timeout=10.0, source=None):
    """Sends one request on a new connection and returns the reply (until the server closes)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.settimeout(timeout)
        if source:
            sock.bind((source, 0))
        sock.connect((server.host, server.port))
        sock.sendall(data)
        return read_until_closed(sock)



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
    result = subprocess.run([str(BINARY), "--memory", "--port", "0", "--control-secret-file", str(secret)],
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


def test_a_second_host_header_is_refused(platform):
    reply = raw_request(platform, b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                  b"Host: attacker.example\r\nConnection: close\r\n\r\n")
    assert status_of(reply) == 400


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
        # Said once at start, not dropped in silence.
        assert server.stderr() == (f"vexa-local: {data}: the last change (45 bytes) has no line "
                                   "end: it was cut short and is left out")
    with Platform.start(data=data) as server:
        assert Api(server).call("GET", "/v1/function/list")[1]["totalCount"] == 2


def test_a_hard_link_of_the_data_file_stays_locked_after_a_snapshot(tmp_path):
    data = tmp_path / "state.json"
    link = tmp_path / "link.json"
    with Platform.start(data=data, result_after=1000) as server:
        api = Api(server)
        fid = api.new_function(deploy=True)
        os.link(data, link)
        first = data.stat().st_ino
        # Changes outweighing the snapshot put a new file in its place, in the background.
        for i in range(12):
            assert api.call("POST", f"/v1/task/{fid}", b"x" * (128 * 1024))[0] == 201
        deadline = time.monotonic() + 60
        while data.stat().st_ino == first and time.monotonic() < deadline:
            time.sleep(0.05)
        assert data.stat().st_ino != first and link.stat().st_ino == first
        result = subprocess.run([str(BINARY), "--port", "0", "--data", str(link)],
                                capture_output=True, text=True, timeout=10)
        assert result.returncode == 1, result.stdout
        assert f"{link} is in use by another vexa-local" in result.stderr
    # Stopped, the server holds neither.
    with Platform.start(data=link):
        pass


def test_changes_made_while_the_file_is_compacted_are_kept(tmp_path):
    data = tmp_path / "state.json"
    with Platform.start(data=data, result_after=1000) as server:
        api = Api(server)
        fid = api.new_function(deploy=True)
        made = []

        def create(worker):
            for i in range(6):
                body = f"{worker}.{i} ".encode() + b"x" * (512 * 1024)
                status, reply = api.call("POST", f"/v1/task/{fid}", body)
                assert status == 201
                made.append(reply["id"])

        workers = [threading.Thread(target=create, args=(w,)) for w in range(4)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        time.sleep(0.5)
        # Folded into a snapshot at least once: the journal holds fewer lines than changes.
        assert len(data.read_bytes().splitlines()) < 1 + 2 + len(made)
    with Platform.start(data=data, result_after=1000) as server:
        listed = Api(server).call("GET", f"/v1/task/list?functionId={fid}&limit=100")[1]
        assert sorted(t["id"] for t in listed["results"]) == sorted(made)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["state.json"]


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


def test_only_its_own_stale_temporaries_are_removed_at_start(tmp_path):
    data = tmp_path / "state.json"
    stale = [tmp_path / ".state.json.vexa-local-tmp.Ab12Cd",
             tmp_path / ".state.json.vexa-local-tmp.zzzzzz"]
    others = [tmp_path / ".other.json.vexa-local-tmp.Ab12Cd",
              tmp_path / ".state.json.vexa-local-tmp.Ab12Cde", tmp_path / ".state.json.backup",
              tmp_path / ".state.json.Ab12Cd", tmp_path / "state.json.Ab12Cd"]
    for path in stale + others:
        path.write_text("{}")
    (tmp_path / ".state.json.vexa-local-tmp.folder").mkdir()
    (tmp_path / ".state.json.vexa-local-tmp.linked").symlink_to(others[2])
    kept = sorted(p.name for p in tmp_path.iterdir() if p not in stale)
    # A start that is refused removes nothing.
    data.write_text("{not json")
    result = subprocess.run([str(BINARY), "--port", "0", "--data", str(data)],
                            capture_output=True, text=True, timeout=10)
    assert result.returncode == 1
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        kept + [p.name for p in stale] + ["state.json"])
    data.unlink()
    with Platform.start(data=data):
        pass
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(kept + ["state.json"])


def test_a_linked_data_file_stays_a_link(tmp_path):
    (tmp_path / "real").mkdir()
    real = tmp_path / "real" / "state.json"
    link = tmp_path / "state.json"
    link.symlink_to(Path("real") / "state.json")
    with Platform.start(data=link) as server:
        fid = Api(server).new_function("kept")
    assert link.is_symlink() and real.stat().st_size > 0
    with Platform.start(data=link) as server:
        assert Api(server).call("GET", f"/v1/function/{fid}")[0] == 200
    assert link.is_symlink()
    assert sorted(p.name for p in (tmp_path / "real").iterdir()) == ["state.json"]


def test_starts_on_a_full_disk_and_serves_what_it_holds(tmp_path):
    data = tmp_path / "state.json"
    with Platform.start(data=data) as server:
        api = Api(server)
        fid = api.new_function("kept")
        token = api.token
    before = data.read_bytes()

    def full_disk():
        # Nothing can grow past what the file holds now: every write that needs room fails.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (len(before) // 2, len(before) // 2))

    # Stopped with SIGTERM on leaving, it must still exit with status 0.
    with Platform.start(control=False, preexec=full_disk, data=data) as server:
        headers = f"Host: 127.0.0.1\r\nAuthorization: {token}\r\n"
        reply = raw_exchange(server, f"GET /v1/function/{fid} HTTP/1.1\r\n{headers}\r\n"
                             .encode())
        assert status_of(reply) == 200
        body = '{"name":"more","lang":"GO","type":"DOCKER"}'
        reply = raw_exchange(server, (f"POST /v1/function/ HTTP/1.1\r\n{headers}Content-Type: "
                                      f"application/json\r\nContent-Length: {len(body)}\r\n"
                                      f"\r\n{body}").encode())
        assert status_of(reply) == 500 and b"STORAGE_ERROR" in reply
    assert data.read_bytes() == before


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


def test_one_connection_from_each_of_many_addresses_leaves_room_for_more(platform):
    """A kept-alive connection from each of as many addresses as the table holds: a newcomer is
    still served, from an address of its own or from one of those."""
    health = b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    held = []
    try:
        for i in range(256):
            sock = socket.create_connection((platform.host, platform.port), timeout=5,
                                            source_address=(f"127.0.{1 + i // 128}.{1 + i % 128}",
                                                            0))
            held.append(sock)
            sock.sendall(health)
            assert status_of(sock.recv(65536)) == 204
        for source in ["127.0.0.1", "127.0.9.9", "127.0.1.1", "127.0.2.128"]:
            probe = raw_request(platform, health.replace(b"\r\n\r\n",
                                                         b"\r\nConnection: close\r\n\r\n"),
                                source=source)
            assert status_of(probe) == 204, (source, probe)
    finally:
        for sock in held:
            sock.close()


def test_slow_clients_from_a_few_addresses_cannot_starve_the_others(platform):
    held = []
    try:
        for source in ["127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"]:
            for _ in range(64):
                sock = socket.create_connection((platform.host, platform.port), timeout=5,
                                                source_address=(source, 0))
                sock.sendall(b"GET /v1/health HTTP/1.1\r\n")  # and never more
                held.append(sock)
        time.sleep(0.2)
        probes = [status_of(raw_request(platform, b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1"
                                                  b"\r\nConnection: close\r\n\r\n"))
                  for _ in range(40)]
        assert probes == [204] * 40
    finally:
        for sock in held:
            sock.close()


def test_a_body_that_stops_arriving_is_let_go_soon(platform):
    with socket.create_connection((platform.host, platform.port), timeout=40) as sock:
        sock.sendall(b"POST /v1/auth/apiKey HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     b"Content-Length: 1000\r\n\r\n" + b"x" * 10)
        start = time.monotonic()
        reply = read_until_closed(sock)
        took = time.monotonic() - start
    assert status_of(reply) == 408 and took < 20


def test_running_low_on_descriptors_answers_503():
    def few_descriptors():
        resource.setrlimit(resource.RLIMIT_NOFILE, (48, 48))

    # Stopped with SIGTERM on leaving, it must still exit with status 0.
    with Platform.start(control=False, preexec=few_descriptors) as server:
        sockets = []
        for _ in range(60):
            sock = socket.create_connection((server.host, server.port), timeout=5)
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
        reply = raw_exchange(server, b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        assert status_of(reply) == 204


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


# --- the registry gate ---------------------------------------------------------------------------


@pytest.fixture
def backend():
    """A registry stand-in that answers everything 200 and notes each (method, path) it got."""
    from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

    seen = []

    class Handler(BaseHTTPRequestHandler):
        def answer(self):
            self.rfile.read(int(self.headers.get("Content-Length") or 0))
            seen.append((self.command, self.path))
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "2")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(b"{}")

        do_GET = do_HEAD = do_PUT = do_POST = do_PATCH = do_DELETE = answer

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}", seen
    finally:
        server.shutdown()
        server.server_close()


@pytest.mark.parametrize("method", ["GET", "PUT", "DELETE", "HEAD"])
@pytest.mark.parametrize("path", [
    "/v2/{mine}/../{theirs}/manifests/v1",
    "/v2/{mine}/%2e%2e/{theirs}/manifests/v1",
    "/v2/{mine}/%2E%2E/{theirs}/manifests/v1",
    "/v2/{mine}/.%2e/{theirs}/manifests/v1",
    "/v2/{mine}/manifests/../../{theirs}/manifests/v1",
    "/v2/{mine}/./../{theirs}/manifests/v1",
    "/v2/{mine}/blobs/sha256:..%2f..%2f{theirs}/manifests/v1",
    "/v2/{mine}/blobs/sha256:../../../{theirs}/manifests/v1",
    "/v2/{mine}//../{theirs}/manifests/v1",
    "/v2/{mine}/manifests/v1/..",
])
def test_registry_gate_refuses_paths_that_leave_the_repository(backend, method, path):
    url, seen = backend
    with Platform.start(registry=url) as server:
        # What the server asked at start, to learn whether the registry answers anyone.
        assert seen == [("HEAD", "/v2/")]
        seen.clear()
        mine = Api(server, server.add_user(email="b@example.org")["apiKey"])
        theirs = Api(server).new_function("theirs")
        own = mine.new_function("mine")
        headers = {"Authorization": f"Bearer {mine.token}"}
        target = path.format(mine=own, theirs=theirs)
        status, _, reply = server.send(method, target, b"{}" if method == "PUT" else None,
                                       headers)
        assert status == 400, reply
        assert seen == []
        # The account's own repository still goes through.
        status, _, _ = server.send(method, f"/v2/{own}/manifests/v1",
                                   b"{}" if method == "PUT" else None, headers)
        assert status == 200 and seen == [(method, f"/v2/{own}/manifests/v1")]


# --- tokens and the node agent ---------------------------------------------------------------


def live_records(data, kind, key):
    """The records of one kind the data file holds: its snapshot with its changes replayed."""
    lines = data.read_bytes().splitlines()
    records = {r if isinstance(r, str) else r[key]: r
               for r in json.loads(lines[0]).get(kind + "s", [])}
    for line in lines[1:]:
        for change in json.loads(line)["changes"]:
            if change.get("put") == kind:
                value = change["value"]
                records[value[key] if isinstance(value, dict) else value] = value
            elif change.get("remove") == kind:
                records.pop(change["id"], None)
    return records


def test_expired_tokens_are_dropped(tmp_path):
    data = tmp_path / "state.json"
    with Platform.start(data=data, token_lifetime=1) as server:
        old = [server.token() for _ in range(5)]
        time.sleep(1.1)
        new = server.token()
        assert server.send("GET", "/v1/user/", headers={"Authorization": new})[0] == 200
        # Gone from the store and the file: no longer even known.
        status, _, reply = server.send("GET", "/v1/user/", headers={"Authorization": old[0]})
        assert status == 401 and json.loads(reply)["detail"] == "unknown access token"
        assert list(live_records(data, "token", "token")) == [new]


def test_node_identifiers_are_the_accounts_own(tmp_path):
    data = tmp_path / "state.json"
    node = str(uuid.uuid4())
    with Platform.start(data=data) as server:
        first = Api(server)
        second_key = server.add_user(email="b@example.org")["apiKey"]
        second = Api(server, second_key)
        # Taken first by another account, the identifier is still free for this one, and
        # nothing says the other holds it.
        assert second.call("POST", f"/v1/node/{node}", {"description": "theirs"})[0] == 201
        assert first.call("POST", f"/v1/node/{node}", {"description": "mine"})[0] == 201
        assert first.call("POST", f"/v1/node/{node}", {"description": "again"})[0] == 409
        assert second.call("DELETE", f"/v1/node/{node}")[0] == 204
        assert second.call("DELETE", f"/v1/node/{node}")[0] == 404
    # The data file gives each account back what it holds.
    with Platform.start(data=data) as server:
        listed = Api(server).call("GET", "/v1/node/list")[1]["results"]
        assert [(n["hash"], n["description"]) for n in listed] == [(node, "mine")]
        assert Api(server, second_key).call("GET", "/v1/node/list")[1]["totalCount"] == 0


AGENT = "127.0.0.6"


def register_node(headers=None):
    agent = http.client.HTTPConnection(AGENT, 47336, timeout=5)
    try:
        agent.request("GET", "/node/register?uuid=true", headers=headers or {})
        reply = agent.getresponse()
        return reply.status, reply.read().decode()
    finally:
        agent.close()


@pytest.mark.parametrize("headers", [
    {"Origin": "https://attacker.example"}, {"Origin": "null"},
    {"Sec-Fetch-Site": "cross-site"}, {"Sec-Fetch-Site": "same-site"},
    # An <img> of an older browser: neither Origin nor Sec-Fetch-Site.
    {"User-Agent": "Mozilla/5.0 (Windows NT 6.1; rv:60.0) Gecko/20100101 Firefox/60.0",
     "Accept": "image/webp,*/*"},
    {"User-Agent": "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1)", "Accept": "*/*"},
    {"User-Agent": "Opera/9.80 (Windows NT 6.1) Presto/2.12.388 Version/12.18"},
])
def test_node_agent_does_not_answer_web_pages(tmp_path, headers):
    data = tmp_path / "state.json"
    with Platform.start(data=data, agent_address=AGENT):
        assert register_node(headers)[0] == 403
        assert live_records(data, "agentNode", "hash") == {}
        assert register_node({"Sec-Fetch-Site": "none"})[0] == 200


def test_node_agent_keeps_a_bounded_number_of_identifiers(tmp_path):
    data = tmp_path / "state.json"
    with Platform.start(data=data, agent_address=AGENT) as server:
        api = Api(server)
        first = register_node()[1]
        assert api.call("POST", f"/v1/node/{first}", {"description": "kept"})[0] == 201
        made = [register_node()[1] for _ in range(300)]
        known = live_records(data, "agentNode", "hash")
        assert len(known) == 256
        # The attached one stays; the oldest unattached ones went.
        assert first in known and made[-255:] == [h for h in known if h != first]
        node = api.call("GET", "/v1/node/list")[1]["results"][0]
        assert (node["hash"], node["available"]) == (first, True)


# --- the build-analysis stand-in --------------------------------------------------------------


def test_analysis_of_a_huge_log_does_not_hold_up_stopping():
    lines = "".join(f"step {i}: error: undefined name{i}\n" for i in range(160000))
    prompt = "**Input Build Log:**\n" + lines + "**Expected Output Format:**\n"
    body = json.dumps({"messages": [{"role": "system", "content": prompt}]})
    assert len(body) < 8 * 1024 * 1024
    server = Platform.start(ai_token="local-secret")
    try:
        got = {}

        def ask():
            got["reply"] = server.send("POST", "/ai/v1/chat/completions", body,
                                       {"Authorization": "Bearer local-secret"}, timeout=60)

        asking = threading.Thread(target=ask)
        asking.start()
        time.sleep(0.5)
        server.process.send_signal(signal.SIGTERM)
        # Well within the five seconds given to requests under way.
        assert server.process.wait(5) == 0
        asking.join(10)
    finally:
        server.stop()
    status, _, reply = got["reply"]
    content = json.loads(reply)["choices"][0]["message"]["content"]
    assert status == 200 and "- 160000 error line(s) detected" in content


ANALYSIS = "/ai/v1/chat/completions"
ASKED = {"Authorization": "Bearer local-secret"}


def analysis_body(**extra):
    return json.dumps({"messages": [{"role": "user", "content": "error: x"}]})[:-1] + \
        "".join(f',"{key}":{value}' for key, value in extra.items()) + "}"


def test_analysis_refuses_deeply_nested_bodies():
    with Platform.start(ai_token="local-secret") as server:
        deep = analysis_body(n="[" * 100000 + "]" * 100000)
        status, _, reply = server.send("POST", ANALYSIS, deep, ASKED)
        assert status == 400 and json.loads(reply)["error"]["type"] == "invalid_request"
        shallow = analysis_body(n="[" * 10 + "]" * 10)
        assert server.send("POST", ANALYSIS, shallow, ASKED)[0] == 200


def long_log_body():
    lines = "".join(f"step {i}: error: undefined name{i}\n" for i in range(190000))
    return json.dumps({"messages": [{"role": "system",
                                     "content": "**Input Build Log:**\n" + lines}]})


@memory_figures
@pytest.mark.parametrize("body, status", [
    # Small values only: parsed whole, such a body takes twenty times its size.
    (analysis_body(pad="[" + "{}," * ((8 << 20) // 3 - 100) + "{}]"), 400),
    # A log of error lines: its analysis takes several times its size.
    (long_log_body(), 200),
], ids=["many values", "long log"])
def test_analysis_bodies_stay_within_the_memory_budget(body, status):
    assert len(body) <= 8 << 20
    with Platform.start(ai_token="local-secret") as server:
        server.send("GET", "/v1/health")
        before = memory_mib(server.process)
        reset_peak_memory(server.process)
        got = []

        def ask():
            got.append(server.send("POST", ANALYSIS, body, ASKED, timeout=60)[0])

        askers = [threading.Thread(target=ask) for _ in range(6)]
        for asker in askers:
            asker.start()
        for asker in askers:
            asker.join()
        peak = memory_mib(server.process, "VmHWM") - before
    # The bodies themselves, and room for working on one of them.
    assert got == [status] * 6
    assert peak < 6 * len(body) / (1 << 20) + 96, peak


# --- memory -------------------------------------------------------------------------------------


def test_tasks_nobody_collects_do_not_pile_up():
    with Platform.start(task_history=2, result_after=5) as server:
        api = Api(server)
        fid = api.new_function(deploy=True)
        tasks = [api.call("POST", f"/v1/task/{fid}", f"body {i}")[1]["id"] for i in range(5)]
        listed = api.call("GET", f"/v1/task/list?functionId={fid}")[1]["results"]
        # Two wait; the oldest waiting ones were given up and then forgotten like finished ones.
        assert [(t["id"], t["status"]) for t in listed] == [
            (tasks[4], "PENDING"), (tasks[3], "PENDING"), (tasks[2], "FAILED"),
            (tasks[1], "FAILED")]
        status, reply = api.call("GET", f"/v1/task/{tasks[1]}/result")
        assert (status, reply["message"]) == (503, "TASK_DROPPED")
        assert api.call("GET", f"/v1/task/{tasks[0]}/result")[0] == 404


def test_stored_task_data_stays_within_the_memory_budget():
    # 64 MiB: three quarters (48 MiB) for stored tasks.
    with Platform.start(memory_budget=64, result_after=1000) as server:
        api = Api(server)
        fid = api.new_function(deploy=True)
        body = b"x" * (7 * 1024 * 1024)
        statuses = [api.call("POST", f"/v1/task/{fid}", body)[0] for _ in range(7)]
        assert statuses == [201] * 6 + [503]
        status, reply = api.call("POST", f"/v1/task/{fid}", body)
        assert (status, reply["message"]) == (503, "MEMORY_BUDGET")
        # Small ones still fit; deleting the function makes room again.
        assert api.call("POST", f"/v1/task/{fid}", "small")[0] == 201
        assert api.call("DELETE", f"/v1/function/{fid}")[0] == 204
        fid = api.new_function("again", deploy=True)
        assert api.call("POST", f"/v1/task/{fid}", body)[0] == 201


def test_each_account_keeps_its_share_of_the_stored_task_budget():
    # 48 MiB for stored tasks, 24 MiB for each of the two accounts.
    with Platform.start(memory_budget=64, result_after=1000) as server:
        owner = Api(server)
        other = Api(server, server.add_user(email="b@example.org")["apiKey"])
        fid = owner.new_function(deploy=True)
        status, endpoint = owner.call("POST", f"/v1/endpoint/{fid}")
        assert status == 201, endpoint
        body = b"x" * (7 * 1024 * 1024)
        # A stranger calling the public endpoint fills the owner's share only.
        statuses = [server.send("POST", f"/vx/{endpoint['id']}", body)[0] for _ in range(7)]
        assert statuses == [202] * 3 + [503] * 4
        theirs = other.new_function("theirs", deploy=True)
        assert [other.call("POST", f"/v1/task/{theirs}", body)[0] for _ in range(4)] == \
            [201] * 3 + [503]


def memory_mib(process, field="VmRSS"):
    """The server's resident memory now (VmRSS) or at its peak (VmHWM)."""
    status = Path(f"/proc/{process.pid}/status").read_text()
    return int(re.search(rf"{field}:\s+(\d+) kB", status).group(1)) / 1024


def reset_peak_memory(process):
    Path(f"/proc/{process.pid}/clear_refs").write_text("5")


def keep_trickling(sockets, stop):
    """One byte to each socket every half second, so that none is let go for being idle."""
    while not stop.wait(0.5):
        for sock in sockets:
            sock.send(b"x")


def refused_at_once(server, head, source):
    """Whether a head alone is answered 503 before any of its body is sent."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.settimeout(1)
        sock.bind((source, 0))
        sock.connect((server.host, server.port))
        sock.sendall(head)
        try:
            reply = read_until_closed(sock)
        except socket.timeout:
            return False
    assert status_of(reply) == 503 and b"SERVER_BUSY" in reply, reply
    return True


def test_bodies_being_received_stay_within_the_memory_budget():
    # 64 MiB gives bodies in flight 16 MiB: two bodies of 7.5 MiB, all but their last bytes
    # sent, leave room for small ones, not for another large one.
    head = b"POST /v1/auth/apiKey HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n"
    holding = []
    stop = threading.Event()
    trickle = threading.Thread(target=keep_trickling, args=(holding, stop))
    with Platform.start(memory_budget=64) as server:
        try:
            for source in ["127.0.0.2", "127.0.0.3"]:
                sock = socket.create_connection((server.host, server.port), timeout=10,
                                                source_address=(source, 0))
                sock.sendall(head % 7864320 + b"x" * (7864320 - 100))
                holding.append(sock)
            trickle.start()
            deadline = time.monotonic() + 30
            while not refused_at_once(server, head % 8388608, "127.0.0.4"):
                assert time.monotonic() < deadline
            small = raw_request(server, head % 2 + b"{}", source="127.0.0.4")
            assert status_of(small) == 401
        finally:
            stop.set()
            if trickle.is_alive():
                trickle.join()
            for sock in holding:
                sock.close()
        # The senders gave up: their share is free again.
        deadline = time.monotonic() + 30
        while status_of(reply := raw_request(server, head % 8388608 + b"x" * 8388608)) == 503:
            assert time.monotonic() < deadline
        assert status_of(reply) == 400


def test_heads_announcing_large_bodies_do_not_hold_the_budget(platform):
    # 48 heads announce 8 MiB each, more than the 256 MiB that bodies in flight may take, and
    # send a little of it.
    head = b"POST /v1/auth/apiKey HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 8388608\r\n\r\n"
    held = []
    try:
        for source in ["127.0.0.2", "127.0.0.3", "127.0.0.4"]:
            for _ in range(16):
                sock = socket.create_connection((platform.host, platform.port), timeout=10,
                                                source_address=(source, 0))
                sock.sendall(head + b"x" * 2400)
                held.append(sock)
        time.sleep(0.5)
        status, _, reply = platform.send("POST", "/v1/auth/apiKey",
                                         json.dumps({"key": platform.api_key}))
        assert status == 200, reply
        status, _, reply = platform.send("POST", "/v1/auth/apiKey", b"x" * (1 << 20))
        assert status == 400 and json.loads(reply)["message"] == "INVALID_BODY"
    finally:
        for sock in held:
            sock.close()


@memory_figures
def test_a_body_costs_its_size_once():
    """Twelve bodies of 7 MiB at once, on kept-alive connections: the server holds each once
    while it arrives, and nothing of it once answered. (The control API's request log, which
    keeps copies of bodies, is off.)"""
    size = 7 << 20
    head = (b"POST /v1/auth/apiKey HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n"
            % size)
    senders = []
    with Platform.start(control=False) as platform:
        try:
            platform.send("GET", "/v1/health")
            before = memory_mib(platform.process)
            reset_peak_memory(platform.process)
            for i in range(12):
                sock = socket.create_connection((platform.host, platform.port), timeout=10,
                                                source_address=(f"127.0.0.{2 + i % 3}", 0))
                senders.append(sock)
                sock.sendall(head + b"x" * (size - 10))
            for sock in senders:
                sock.sendall(b"x" * 10)
            for sock in senders:
                reply = sock.recv(65536)
                assert status_of(reply) == 400 and b"INVALID_BODY" in reply, reply
            peak = memory_mib(platform.process, "VmHWM") - before
            kept = memory_mib(platform.process) - before
        finally:
            for sock in senders:
                sock.close()
    total = 12 * size / (1 << 20)
    assert peak < 1.4 * total, (peak, total)
    assert kept < 0.25 * total, (kept, total)


def read_status(sock):
    """The status of the reply coming on the socket, reading no more than its status line."""
    line = b""
    while len(line) < 13:
        chunk = sock.recv(13 - len(line))
        if not chunk:
            break
        line += chunk
    return status_of(line)


@memory_figures
def test_replies_nobody_reads_stay_within_the_memory_budget():
    # 64 MiB gives bodies in flight 16 MiB, the replies being sent among them: two results of
    # 7 MiB fit, the others are refused until those are read.
    with Platform.start(memory_budget=64, result_after=0) as server:
        api = Api(server)
        fid = api.new_function(deploy=True)
        task = api.call("POST", f"/v1/task/{fid}", b"r" * (7 << 20))[1]["id"]
        request = (f"GET /v1/task/{task}/result HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   f"Authorization: {api.token}\r\n\r\n").encode()
        readers = []
        try:
            before = memory_mib(server.process)
            reset_peak_memory(server.process)
            for i in range(40):
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                readers.append(sock)
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                sock.settimeout(10)
                sock.bind((f"127.0.0.{2 + i % 4}", 0))
                sock.connect((server.host, server.port))
                sock.sendall(request)
            got = [read_status(sock) for sock in readers]
            peak = memory_mib(server.process, "VmHWM") - before
        finally:
            for sock in readers:
                sock.close()
        assert got.count(200) >= 2 and got.count(200) + got.count(503) == 40, got
        assert peak < 64, peak
        # Those replies given up, the budget is free again.
        deadline = time.monotonic() + 30
        while (status := api.call("GET", f"/v1/task/{task}/result")[0]) == 503:
            assert time.monotonic() < deadline
        assert status == 200
