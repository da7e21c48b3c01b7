"""Replies that break off or cannot be read, to every list command in both output forms, to the
commands whose document shows one record of a reply, and to the node agent. A reply that did not
arrive whole is a failure, like no reply at all, never an empty list; a whole one that cannot be
decoded reads as an empty list or a record of zero values in lines, but is a failure where a JSON
document would present it as one. The idle limit is shortened through its setting;
every peer here is silent for as long as vxcli waits, so load only makes a run slower."""
import json
import random

import pytest

from function_helpers import make_record, record, write_record
from hostile_peer import HostilePeer, RawPeer, RoutedPeer
from vx import Workspace

KEY = "3f2b8c1e-4d5a-4b6c-9d7e-8f9a0b1c2d3e"
FAR = "2099-01-01T00:00:00Z"
FUNCTION = "0123456789abcdef01234567"
NODE = "3f2b8c1e-4d5a-4b6c-9d7e-8f9a0b1c2d3e"
MB = 1024 * 1024
CAP = 64 * MB  # the largest reply body vxcli keeps
HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
START = b'{"totalCount":1,"results":['


def chunk(data):
    return b"%x\r\n%s\r\n" % (len(data), data)


# --- replies that do not arrive whole ------------------------------------------------------------

def cut_before_length(connection):
    connection.sendall(HEAD + b"Content-Length: 200\r\n\r\n" + START)


def endless_chunked(connection):
    connection.sendall(HEAD + b"Transfer-Encoding: chunked\r\n\r\n" + chunk(START))
    spaces = chunk(b" " * 65536)
    while True:  # until vxcli hangs up
        connection.sendall(spaces)


def over_cap_chunked(connection):
    # A whole, well-formed list one byte larger than the cap.
    body = START + b"]" + b" " * (CAP + 1 - len(START) - 2) + b"}"
    connection.sendall(HEAD + b"Transfer-Encoding: chunked\r\n\r\n")
    for start in range(0, len(body), MB):
        connection.sendall(chunk(body[start:start + MB]))
    connection.sendall(b"0\r\n\r\n")


def whole(body, head=HEAD):
    return head + b"Content-Length: %d\r\n\r\n" % len(body) + body


def header_line_over_cap(connection):
    connection.sendall(whole(START + b"]}", HEAD + b"X-Filler: " + b"a" * 200_000 + b"\r\n"))


def head_over_cap(connection):
    lines = b"".join(b"X-Filler-%d: %s\r\n" % (i, b"a" * 1000) for i in range(400))
    connection.sendall(whole(START + b"]}", HEAD + lines))


def silent_in_the_body(connection):
    connection.sendall(HEAD + b"Content-Length: 200\r\n\r\n" + START)
    while connection.recv(65536):  # until vxcli gives up
        pass


IDLE_LIMIT = "1"
GAVE_UP = f"⌛ Nothing received for {IDLE_LIMIT} s, giving up\n"

# name -> (the peer's reply, the line vxcli prints before its usual failure lines)
NOT_WHOLE = {
    "cut before its Content-Length": (cut_before_length, ""),
    "endless chunked body": (endless_chunked, ""),
    "chunked body over the cap": (over_cap_chunked, ""),
    "header line over the cap": (header_line_over_cap, ""),
    "head over the cap": (head_over_cap, ""),
    "body ended by the idle limit": (silent_in_the_body, GAVE_UP),
}

# --- whole replies that cannot be decoded ----------------------------------------------------------

UNDECODABLE = {
    "a proxy's HTML page": whole(b"<html><body><h1>502 Bad Gateway</h1></body></html>\n",
                                 b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"),
    "a lone surrogate": whole(b'{"totalCount":1,"results":[{"id":"\\ud800","name":"n",'
                              b'"hash":"\\ud800","status":"SUCCESS"}]}'),
    "a number out of range": whole(b'{"totalCount":1e400,"results":[]}'),
}

# name -> (arguments, path asked, the line of an empty list, its hint)
COMMANDS = {
    "function list": (["function", "list"], "/v1/function/list?limit=20",
                      "😕 No functions were found, please create one...",
                      "👉 Use 'vxcli function init'"),
    "function tasks": (["function", "tasks", "--id", FUNCTION],
                       f"/v1/task/list?functionId={FUNCTION}",
                       "😕 No tasks were found, please create one...",
                       "👉 Use 'vxcli function invoke'"),
    "function builds": (["function", "builds", "--id", FUNCTION],
                        f"/v1/build/list?functionId={FUNCTION}",
                        "😕 No builds were found, please create one...",
                        "👉 Use 'vxcli function deploy'"),
    "node list": (["node", "list"], "/v1/node/list?limit=20",
                  "😕 No nodes were found, please register one...", "👉 Use 'vxcli node add'"),
    "function public list": (["function", "public", "list", "--id", FUNCTION],
                             f"/v1/endpoint/{FUNCTION}/list",
                             "😕 No endpoints were found, please create one...",
                             "👉 Use 'vxcli function public'"),
}

FORMS = {"lines": [], "json": ["--json"]}


def signed_in_at(tmp_path, url):
    ws = Workspace(tmp_path, env={"VX_API_URL": url, "VX_IDLE_LIMIT": IDLE_LIMIT})
    ws.write_config(f"user:\n    id: u1\n    apiKey: {KEY}\n    email: a@b.test\n"
                    f"access_token:\n    token: t\n    expiry: {FAR}\nserver: {url}\n")
    return ws


def run_against(tmp_path, answer, args):
    """Runs vxcli with a peer answering `answer` as its platform; returns the result and the
    request heads the peer received."""
    peer = RawPeer(answer)
    try:
        r = signed_in_at(tmp_path, peer.url).run("--plain", *args)
    finally:
        peer.close()
    return r, peer.heads


@pytest.mark.parametrize("form", FORMS.values(), ids=FORMS.keys())
@pytest.mark.parametrize("command", COMMANDS.values(), ids=COMMANDS.keys())
@pytest.mark.parametrize("reply", NOT_WHOLE.values(), ids=NOT_WHOLE.keys())
def test_a_list_reply_that_did_not_arrive_whole_is_no_reply(tmp_path, reply, command, form):
    answer, before = reply
    args, path, empty, hint = command
    r, heads = run_against(tmp_path, answer, args + form)
    assert [head.split(b"\r\n")[0] for head in heads] == [f"GET {path} HTTP/1.1".encode()]
    failure = before + "🤖 Unable to connect with server!\n"
    again = "😕 Try again in a few minutes...\n"
    assert r.status == 1, (r.out, r.err)
    if form:
        # The lines held back go to standard error with the failure; no document is written.
        assert r.out == ""
        assert r.err.endswith(failure + again), r.err
    else:
        assert r.out.endswith(failure), r.out
        assert r.err == again
    assert empty not in r.out + r.err and hint not in r.out + r.err


@pytest.mark.parametrize("form", FORMS.values(), ids=FORMS.keys())
@pytest.mark.parametrize("command", COMMANDS.values(), ids=COMMANDS.keys())
@pytest.mark.parametrize("reply", UNDECODABLE.values(), ids=UNDECODABLE.keys())
def test_a_whole_list_reply_that_cannot_be_decoded(tmp_path, reply, command, form):
    args, path, empty, hint = command
    r, heads = run_against(tmp_path, lambda connection: connection.sendall(reply), args + form)
    assert [head.split(b"\r\n")[0] for head in heads] == [f"GET {path} HTTP/1.1".encode()]
    assert r.status == 1, (r.out, r.err)
    if form:
        assert r.out == ""
        assert r.err.endswith("🤖 Unable to read the server's reply!\n"
                              "😕 Try again in a few minutes...\n"), r.err
        assert empty not in r.err
    else:
        # The lines read it with its zero values: an empty list.
        assert r.out.endswith(f"\n{empty}\n"), r.out
        assert r.err == hint + "\n"


@pytest.mark.parametrize("command", COMMANDS.values(), ids=COMMANDS.keys())
def test_a_document_keeps_the_zero_values_of_a_reply_that_decodes_in_part(tmp_path, command):
    args, _, _, _ = command
    # Whole and JSON, but with members of other types or missing.
    body = whole(b'{"totalCount":"3","results":[{"id":7,"name":null,"progress":"x"}],"x":[1]}')
    r, _ = run_against(tmp_path, lambda connection: connection.sendall(body), args + ["--json"])
    assert (r.status, r.err) == (0, ""), r.err
    document = json.loads(r.out)
    assert document["totalCount"] == 0
    (item,) = document["results"]
    item.pop("url", None)  # a public endpoint's, made from its (empty) ID
    assert all(value in ("", 0, False, None) for value in item.values()), item


# --- single records that cannot be decoded -------------------------------------------------------

def closing(status, body, content_type=b"application/json"):
    """A whole reply after which the peer hangs up, as it does after every request."""
    reason = {200: b"OK", 201: b"Created", 204: b"No Content"}[status]
    head = (b"HTTP/1.1 %d %s\r\nContent-Type: %s\r\nConnection: close\r\n"
            % (status, reason, content_type))
    return whole(body, head)


def nested(depth):
    return b"[" * depth + b"]" * depth


# name -> (body, its content type); each would hold every member a record reads if it decoded.
UNDECODABLE_RECORDS = {
    "a proxy's HTML page": (b"<html><body><h1>502 Bad Gateway</h1></body></html>\n", b"text/html"),
    "an empty body": (b"", b"application/json"),
    "text after the object": (b'{"id":"f1","todayTasks":4,"timeout":3} <!-- cached -->',
                              b"application/json"),
    "an array at the top": (b'[{"id":"f1","todayTasks":4,"timeout":3}]', b"application/json"),
    "a text at the top": (b'"f1"', b"application/json"),
    "nested too deep": (b'{"id":"f1","todayTasks":4,"timeout":3,"x":' + nested(10001) + b"}",
                        b"application/json"),
    "a lone surrogate": (b'{"id":"\\ud800","name":"\\ud800","email":"\\ud800"}',
                         b"application/json"),
    "a number out of range": (b'{"id":"f1","todayTasks":1e400,"timeout":1e400}',
                              b"application/json"),
}

# Whole and one JSON object, with every member a record reads missing or of another type.
ODD_RECORD = (b'{"id":7,"name":null,"description":[1],"lang":{},"email":false,"todayTasks":"3",'
              b'"timeout":"3","capabilities":"x","x":[{"id":"f1"}]}')

TASK = "00000000000000000000000a"
TOKEN = b'{"accessToken":"t2","expiresIn":3600}'
WELL = {  # the replies a command gets besides the one under test
    f"GET /v1/function/{FUNCTION}/capabilities": closing(200, b'{"timeout":1}'),
    f"POST /v1/task/{FUNCTION}": closing(201, b'{"id":"%s"}' % TASK.encode()),
    "POST /v1/auth/apiKey": closing(200, TOKEN),
}
RESULT = closing(200, b"the task's output")  # a task's result, and any other request


def with_record(ws):
    rec = make_record(FUNCTION, name="kept", owner="u1")
    return write_record(ws.cwd, rec)


def signed_out(ws):
    ws.write_config(f"user:\n    apiKey: {KEY}\nserver: {ws.env['VX_API_URL']}\n")


def files(ws):
    return sorted(str(p.relative_to(ws.cwd)) for p in ws.cwd.rglob("*"))


# name -> (arguments, the request whose record is broken and its status, a set-up, the member a
# document shows it under and its zero value, a line the lines show of it)
RECORD_COMMANDS = {
    "function metrics": (["function", "metrics", "--id", FUNCTION],
                         (f"GET /v1/function/{FUNCTION}/metrics", 200), None,
                         ("todayTasks", 0), "[•] TodayTasks → 0\n"),
    "function public": (["function", "public", "--id", FUNCTION, "--yes"],
                        (f"POST /v1/endpoint/{FUNCTION}", 201), None,
                        ("id", ""), "/vx/\n"),
    "function invoke (task ID)": (["function", "invoke", "--id", FUNCTION, "--no-query", "-b", "{}"],
                                  (f"POST /v1/task/{FUNCTION}", 201), None,
                                  ("id", ""), "📌 ID: \n"),
    "function invoke (time limit)": (["function", "invoke", "--id", FUNCTION, "--no-query", "-b", "{}"],
                                     (f"GET /v1/function/{FUNCTION}/capabilities", 200), None,
                                     ("id", TASK), "⌚ Timeout → 0\n"),
    "function sync": (["function", "sync"], (f"GET /v1/function/{FUNCTION}", 200), with_record,
                      ("name", ""), "🛸 Function synchronised successfully!\n"),
    "function restore": (["function", "restore", "--id", FUNCTION, "--quiet"],
                         (f"GET /v1/function/{FUNCTION}", 200), None,
                         ("name", ""), "🧬 Function restored successfully!\n"),
    "function init": (["function", "init", "-n", "hello", "-l", "py", "-d", ""],
                      ("POST /v1/function/", 201), None,
                      ("id", ""), "🌱 Function created successfully!\n"),
    "login": (["login", "-k", KEY], ("GET /v1/user/", 200), signed_out,
              ("id", ""), "🤠 Vexa activated successfully!\n"),
}


# The commands that save a record made from the reply: an undecodable one is refused in either
# form, since the record would lose its fields or hold no ID (or the session its user).
SAVING = ("function sync", "function restore", "function init", "login")
SAVING_COMMANDS = {name: RECORD_COMMANDS[name] for name in SAVING}
SHOWING_COMMANDS = {name: c for name, c in RECORD_COMMANDS.items() if name not in SAVING}


def run_record_command(tmp_path, command, body, content_type, form):
    args, (route, status), setup, _, _ = command
    peer = RoutedPeer(dict(WELL, **{route: closing(status, body, content_type)}), RESULT)
    try:
        ws = signed_in_at(tmp_path, peer.url)
        before = setup(ws) if setup else None
        kept = (files(ws), before)
        r = ws.run("--plain", *args, *form)
    finally:
        peer.close()
    lines = [head.split(b"\r\n")[0].decode() for head in peer.heads]
    return r, ws, lines, kept


UNREADABLE = "🤖 Unable to read the server's reply!\n"
TRY_AGAIN = "😕 Try again in a few minutes...\n"


def assert_refused(r, ws, lines, kept, command):
    """The command ended at the broken record: the usual failure lines, on standard error for a
    document and after the lines shown so far for the lines."""
    files_before, record_before = kept
    _, (route, _), _, _, _ = command
    assert r.status == 1, (r.out, r.err)
    assert r.err.endswith(UNREADABLE + TRY_AGAIN) or (
        r.out.endswith(UNREADABLE) and r.err == TRY_AGAIN), (r.out, r.err)
    # Refused as soon as the record arrived: nothing asked after it, nothing written from it.
    assert lines[-1] == route + " HTTP/1.1", lines
    assert files(ws) == files_before
    if record_before is not None:
        assert (ws.cwd / ".vxfunction").read_bytes() == record_before
    assert "successfully" not in r.out + r.err


@pytest.mark.parametrize("command", RECORD_COMMANDS.values(), ids=RECORD_COMMANDS.keys())
@pytest.mark.parametrize("reply", UNDECODABLE_RECORDS.values(), ids=UNDECODABLE_RECORDS.keys())
def test_a_document_refuses_a_record_that_cannot_be_decoded(tmp_path, reply, command):
    r, ws, lines, kept = run_record_command(tmp_path, command, *reply, ["--json"])
    assert r.out == ""
    assert_refused(r, ws, lines, kept, command)


@pytest.mark.parametrize("command", SAVING_COMMANDS.values(), ids=SAVING_COMMANDS.keys())
@pytest.mark.parametrize("reply", UNDECODABLE_RECORDS.values(), ids=UNDECODABLE_RECORDS.keys())
def test_the_lines_refuse_a_record_they_would_save(tmp_path, reply, command):
    r, ws, lines, kept = run_record_command(tmp_path, command, *reply, [])
    assert_refused(r, ws, lines, kept, command)


@pytest.mark.parametrize("command", SHOWING_COMMANDS.values(), ids=SHOWING_COMMANDS.keys())
@pytest.mark.parametrize("reply", UNDECODABLE_RECORDS.values(), ids=UNDECODABLE_RECORDS.keys())
def test_the_lines_read_a_record_that_cannot_be_decoded_as_zero_values(tmp_path, reply, command):
    r, _, _, _ = run_record_command(tmp_path, command, *reply, [])
    *_, line = command
    assert (r.status, r.err) == (0, ""), (r.out, r.err)
    assert line in r.out, r.out


@pytest.mark.parametrize("command", RECORD_COMMANDS.values(), ids=RECORD_COMMANDS.keys())
def test_a_document_keeps_the_zero_values_of_a_record_that_decodes_in_part(tmp_path, command):
    r, ws, _, _ = run_record_command(tmp_path, command, ODD_RECORD, b"application/json",
                                     ["--json"])
    _, _, _, (member, zero), _ = command
    assert (r.status, r.err) == (0, ""), r.err
    assert json.loads(r.out)[member] == zero


@pytest.mark.parametrize("form", [["--json"], []], ids=["json", "lines"])
@pytest.mark.parametrize("reply", UNDECODABLE_RECORDS.values(), ids=UNDECODABLE_RECORDS.keys())
def test_deploy_refuses_a_registration_that_cannot_be_decoded(tmp_path, reply, form):
    # Refused before the record is saved or anything is built, so no engine is needed here.
    body, content_type = reply
    peer = RoutedPeer({"GET /v1/health": closing(204, b""),
                       "POST /v1/function/": closing(201, body, content_type)}, RESULT)
    try:
        ws = signed_in_at(tmp_path, peer.url)
        (ws.cwd / "handler.go").write_text("package main\n")
        sealed = write_record(ws.cwd, make_record("", language="go", register=False, owner="u1"))
        r = ws.run("--plain", "function", "deploy", *form)
    finally:
        peer.close()
    assert r.status == 1, (r.out, r.err)
    if form:
        assert r.out == ""
        assert r.err.endswith(UNREADABLE + TRY_AGAIN), r.err
    else:
        assert r.out.endswith(UNREADABLE) and r.err == TRY_AGAIN, (r.out, r.err)
    assert [head.split(b"\r\n")[0] for head in peer.heads][-1] == b"POST /v1/function/ HTTP/1.1"
    assert (ws.cwd / ".vxfunction").read_bytes() == sealed


# --- the node agent ------------------------------------------------------------------------------

AGENT_PORT = 47336


def start_agent(answer):
    """A raw peer as the node agent on a loopback address of its own: the agent's port is fixed,
    and other runs may hold it on other addresses."""
    for _ in range(10):
        address = f"127.79.{random.randrange(256)}.{random.randrange(1, 255)}"
        try:
            return RawPeer(answer, host=address, port=AGENT_PORT), address
        except OSError as error:
            last = error
    raise last


@pytest.mark.parametrize("status", [301, 302, 303, 307, 308])
def test_a_redirect_from_the_agent_is_not_followed(signed_in, status):
    elsewhere = HostilePeer()
    elsewhere.reply("/elsewhere", "4c3a5b2d-0e1f-4a2b-8c3d-4e5f6a7b8c9d")
    redirect = (b"HTTP/1.1 %d Moved\r\nLocation: %s/elsewhere\r\nContent-Length: %d\r\n\r\n%s"
                % (status, elsewhere.url.encode(), len(NODE), NODE.encode()))
    agent, address = start_agent(lambda connection: connection.sendall(redirect))
    try:
        signed_in.platform.script("POST", f"/v1/node/{NODE}", 201, {})
        r = signed_in.run("node", "add", "-i", address, "-d", "x")
    finally:
        agent.close()
        elsewhere.close()
    assert elsewhere.received == []
    # The redirect is the agent's reply, and its body names the node as any other would.
    assert (r.status, r.err) == (0, ""), r.out
    assert r.out.endswith("🎉 Node assigned successfully!\n")
    assert [q["path"] for q in signed_in.platform.requests("api")] == [f"/v1/node/{NODE}"]


@pytest.mark.parametrize("reply", NOT_WHOLE.values(), ids=NOT_WHOLE.keys())
def test_an_agent_reply_that_did_not_arrive_whole_names_no_node(signed_in, reply):
    answer, before = reply
    agent, address = start_agent(answer)
    try:
        r = signed_in.run("node", "add", "-i", address, "-d", "x",
                          env={"VX_IDLE_LIMIT": IDLE_LIMIT})
    finally:
        agent.close()
    assert len(agent.heads) == 1
    assert r.status == 1
    assert r.out.endswith("⏳️ Assigning node...\n" + before), r.out
    assert r.err == "😕 Unable to connect with node!\n"
    assert signed_in.platform.requests("api") == []
