"""A hostile or broken platform: replies too deep, too large, too long, not UTF-8, holding
terminal controls, or redirecting the key elsewhere. Each must end cleanly, never crash, hold
memory bounded by the reply cap, and never reach the terminal or another host unfiltered."""
import os
import random
import subprocess
import sys

import pytest

from hostile_peer import HostilePeer
from local_platform import Platform
from vx import BIN, BUILD_DIR, Workspace, signed_in_workspace

KEY = "3f2b8c1e-4d5a-4b6c-9d7e-8f9a0b1c2d3e"
FAR = "2099-01-01T00:00:00Z"
TOKEN_REPLY = b'{"accessToken":"tok","expiresIn":3600}'
MB = 1024 * 1024


@pytest.fixture
def peer():
    p = HostilePeer()
    yield p
    p.close()


def signed_in_at(ws, url):
    ws.write_config(f"user:\n    id: u1\n    apiKey: {KEY}\n    email: a@b.test\n"
                    f"access_token:\n    token: t\n    expiry: {FAR}\nserver: {url}\n")
    return ws


@pytest.fixture
def hws(tmp_path, peer):
    """Signed in, with the hostile peer as the platform."""
    ws = Workspace(tmp_path, env={"VX_API_URL": peer.url})
    return signed_in_at(ws, peer.url)


def nested(depth):
    return b"[" * depth + b"]" * depth


def sanitized_build():
    cache = (BUILD_DIR / "CMakeCache.txt").read_text()
    return "VX_SANITIZE:BOOL=ON" in cache


# --- depth --------------------------------------------------------------------------------------

def test_deep_member_of_a_token_reply_is_undecodable_not_a_crash(tmp_path, peer):
    ws = Workspace(tmp_path, env={"VX_API_URL": peer.url})
    peer.reply("/v1/auth/apiKey", b'{"accessToken":"tok","expiresIn":3600,"x":' +
               nested(300_000) + b"}")
    peer.reply("/v1/user/", b'{"id":"u1","email":"a@b.test"}')
    r = ws.run("login", "-k", KEY)
    # Too deep to decode: the reply holds no token, and signing in fails with nothing saved.
    assert r.status == 1, (r.out, r.err)
    assert "😐 Ohh! → UNKNOWN_ERROR\n" in r.out
    assert not ws.vxconf.exists() or "    token: \"\"\n" in ws.config_text()
    assert ws.run("info").status == 1


@pytest.mark.parametrize("depth", [200_000, 10_001])
def test_deep_results_of_a_list_are_undecodable(hws, peer, depth):
    peer.reply("/v1/function/list", b'{"totalCount":1,"results":' + nested(depth) + b"}")
    r = hws.run("function", "list")
    assert (r.status, r.err) == (1, "👉 Use 'vxcli function init'\n"), r.out
    assert "No functions were found" in r.out


def test_nesting_within_the_limit_still_decodes(hws, peer):
    peer.reply("/v1/function/list", b'{"totalCount":1,"x":' + nested(9_999) +
               b',"results":[{"id":"f1","name":"ok"}]}')
    r = hws.run("function", "list")
    assert r.status == 0, r.err
    assert "[•] f1 | ok\n" in r.out


# --- memory -------------------------------------------------------------------------------------

# A process's peak memory includes that of the process it was forked from, which this test's
# own process (holding the replies) would inflate: a small parent forks vxcli and reports.
MEASURE = """
import os, sys
pid = os.fork()
if pid == 0:
    null = os.open(os.devnull, os.O_RDWR)
    os.dup2(null, 1)
    os.dup2(null, 2)
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
print(os.waitstatus_to_exitcode(status), usage.ru_maxrss * 1024)
"""


def peak_rss(ws, *args):
    """Runs vxcli and returns (status, peak resident memory in bytes) of that process alone."""
    out = subprocess.run([sys.executable, "-S", "-c", MEASURE, BIN, *args], env=ws.env,
                         cwd=ws.cwd, stdin=subprocess.DEVNULL, capture_output=True,
                         check=True).stdout.split()
    return int(out[0]), int(out[1])


def many_items(size):
    item = b'{},'
    count = (size - 40) // len(item)
    return b'{"totalCount":1,"results":[' + item * count + b'{}]}'


def long_name(size):
    return b'{"totalCount":1,"results":[{"id":"f1","name":"' + b"n" * (size - 60) + b'"}]}'


def bad_bytes(size):
    return b'{"totalCount":1,"results":[{"id":"f1","name":"' + b"\xff" * (size - 60) + b'"}]}'


def unterminated(size):
    return b'{"totalCount":1,"results":[{"id":"f1","name":"' + b"n" * (size - 60)


def long_ignored(size):
    return b'{"totalCount":1,"junk":"' + b"j" * (size - 80) + b'","results":[{"id":"f1"}]}'


def deep(size):
    return b'{"totalCount":1,"results":' + nested(size // 2 - 20) + b"}"


def numbers(size):
    return b'{"totalCount":1,"junk":[' + b"1," * ((size - 60) // 2) + b'1],"results":[]}'


@pytest.mark.skipif(sanitized_build(), reason="sanitizer builds hold memory on purpose")
@pytest.mark.parametrize("make", [many_items, long_name, bad_bytes, unterminated, long_ignored, deep,
                                  numbers])
@pytest.mark.parametrize("size", [15 * MB, 60 * MB])
def test_peak_memory_is_bounded_by_the_reply(hws, peer, make, size):
    body = make(size)
    peer.reply("/v1/function/list", body)
    status, peak = peak_rss(hws, "--plain", "function", "list")
    assert status in (0, 1)
    print(f"{make.__name__} {len(body) // MB} MB: peak {peak // MB} MB")
    assert peak < 3 * len(body) + 32 * MB, (make.__name__, peak // MB)


# As many items as a list may hold, each with a text of terminal controls whose escaped form is
# three times its size: what is printed must not be held whole.
LONG_FIELDS = [
    ("/v1/function/list", ["function", "list"], b'{"id":"f1","name":"%s"}'),
    ("/v1/node/list", ["node", "list"], b'{"hash":"h","description":"%s"}'),
    ("/v1/task/list", ["function", "tasks", "--id", "0123456789abcdef01234567"], b'{"id":"%s"}'),
    ("/v1/build/list", ["function", "builds", "--id", "0123456789abcdef01234567"],
     b'{"id":"b","status":"%s"}'),
]


@pytest.mark.skipif(sanitized_build(), reason="sanitizer builds hold memory on purpose")
@pytest.mark.parametrize("path,command,item", LONG_FIELDS)
def test_peak_memory_of_printing_long_fields(hws, peer, path, command, item):
    items = 10_000
    text = b"\xc2\x9b" * (60 * MB // items // 2)
    body = b'{"totalCount":1,"results":[' + b",".join([item.replace(b"%s", text)] * items) + b"]}"
    peer.reply(path, body)
    status, peak = peak_rss(hws, *command)
    print(f"{path} {len(body) // MB} MB: peak {peak // MB} MB")
    assert status == 0
    assert peak < 3 * len(body) + 32 * MB, (path, peak // MB)


def test_a_list_far_longer_than_any_page_is_refused(hws, peer):
    peer.reply("/v1/function/list", b'{"totalCount":3,"results":[' +
               b'{"id":"f","name":"n"},' * 10_000 + b'{"id":"g","name":"n"}]}')
    r = hws.run("function", "list")
    assert r.status == 1
    assert "No functions were found" in r.out


# --- results that did not arrive whole -----------------------------------------------------------

def test_a_result_over_the_cap_is_a_failure_not_an_empty_result(hws, peer):
    peer.reply("/v1/task/0123456789abcdef01234567/result", b"x" * (64 * MB + 1))
    r = hws.run("function", "result", "--id", "0123456789abcdef01234567")
    assert r.status == 1
    assert "🧾" not in r.out
    assert r.err == "📦 The result is larger than 64 MB and was not printed\n"


# --- text ---------------------------------------------------------------------------------------

def test_invalid_utf8_in_one_name_reads_as_replacement(hws, peer):
    peer.reply("/v1/function/list",
               b'{"totalCount":2,"results":[{"id":"f1","name":"caf\xe9"},{"id":"f2","name":"ok"}]}')
    r = hws.run("function", "list")
    assert r.status == 0, r.err
    assert "[•] f1 | caf\ufffd\n[•] f2 | ok\n" in r.out


HOSTILE = "\x1b[2J\x1b]52;c;ZXZpbA==\x07\x1b]8;;http://x.test\x1b\\\u009b31m\x7f"
ESCAPED = "\\x1b[2J\\x1b]52;c;ZXZpbA==\\x07\\x1b]8;;http://x.test\\x1b\\\\u009b31m\\x7f"


@pytest.mark.parametrize("plain", [[], ["--plain"]])
def test_platform_texts_reach_the_terminal_escaped(hws, peer, plain):
    import json
    peer.reply("/v1/function/list", json.dumps(
        {"totalCount": 1, "results": [{"id": "f" + HOSTILE, "name": HOSTILE}]}))
    r = hws.run(*plain, "function", "list")
    assert r.status == 0, r.err
    assert "\x1b]" not in r.out and "\x07" not in r.out and "\u009b" not in r.out
    assert f"[•] f{ESCAPED} | {ESCAPED}\n" in r.out

    peer.reply("/v1/node/list", b"", status=500)
    peer.reply("/v1/node/list", json.dumps({"message": "BAD" + HOSTILE}), status=500)
    r = hws.run("--plain", "node", "list")
    assert r.status == 1
    assert f"😐 Ohh! → BAD{ESCAPED}\n" in r.out


def test_task_output_stays_raw(hws, peer):
    peer.reply("/v1/task/0123456789abcdef01234567/result", "\x1b[1mbold\x1b[0m")
    r = hws.run("--plain", "function", "result", "--id", "0123456789abcdef01234567")
    assert r.status == 0, r.err
    assert r.out.endswith("🧾 200 → \x1b[1mbold\x1b[0m\n")


def test_a_platform_name_with_controls_is_no_folder_name(hws, peer):
    import json
    peer.reply("/v1/function/abcdefabcdefabcdefabcdef", json.dumps(
        {"name": "fx\x1b[2J", "description": "", "lang": "py", "capabilities": {}}))
    r = hws.run("function", "restore", "--id", "abcdefabcdefabcdefabcdef")
    assert (r.status, r.err) == (1, "📁 Failed to create folder\n")
    assert os.listdir(hws.cwd) == []


# --- redirects ----------------------------------------------------------------------------------

@pytest.mark.parametrize("status", [301, 302, 307, 308])
def test_the_key_is_not_sent_to_another_host(tmp_path, peer, status):
    elsewhere = HostilePeer()
    try:
        elsewhere.reply("/steal", TOKEN_REPLY)
        peer.reply("/v1/auth/apiKey", b"", status=status,
                   headers={"Location": elsewhere.url + "/steal"})
        ws = Workspace(tmp_path, env={"VX_API_URL": peer.url})
        r = ws.run("login", "-k", KEY)
        assert (r.status, r.err) == (1, "😕 Try again in a few minutes...\n")
        assert r.out.endswith("🤖 Unable to connect with server [FAIL]\n")
        assert elsewhere.received == []
    finally:
        elsewhere.close()


def test_the_token_is_not_sent_to_another_host(hws, peer):
    elsewhere = HostilePeer()
    try:
        peer.reply("/v1/function/list", b"", status=302,
                   headers={"Location": elsewhere.url + "/v1/function/list"})
        r = hws.run("function", "list")
        assert r.status == 1
        assert elsewhere.received == []
    finally:
        elsewhere.close()


def test_a_redirect_on_the_same_host_is_followed(tmp_path, peer):
    peer.reply("/v1/auth/apiKey", b"", status=307, headers={"Location": "/v1/auth/other"})
    peer.reply("/v1/auth/other", TOKEN_REPLY)
    peer.reply("/v1/user/", b'{"id":"u1","email":"a@b.test"}')
    ws = Workspace(tmp_path, env={"VX_API_URL": peer.url})
    r = ws.run("login", "-k", KEY)
    assert r.status == 0, (r.out, r.err)
    (moved,) = [q for q in peer.received if q["path"] == "/v1/auth/other"]
    assert moved["method"] == "POST" and moved["body"] == b'{"key":"' + KEY.encode() + b'"}'


# --- node agent ---------------------------------------------------------------------------------

def test_an_agent_answer_of_dots_stays_one_path_segment(tmp_path):
    for _ in range(5):
        address = f"127.78.{random.randrange(256)}.{random.randrange(1, 255)}"
        try:
            platform = Platform.start(agent_address=address)
            break
        except RuntimeError:
            continue
    try:
        ws = signed_in_workspace(tmp_path, platform)
        for answer in ("..", "."):
            platform.reset()
            platform.script("GET", "/node/register?uuid=true", body=answer)
            r = ws.run("node", "add", "--ip", address, "--description", "pc")
            assert r.status == 1
            posted = [q["path"] for q in platform.requests("api")]
            assert posted == ["/v1/node/" + "%2E" * len(answer)], posted
    finally:
        platform.stop()
