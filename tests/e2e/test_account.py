"""Signing in and out, the account, the environment, and how API errors are reported."""
import datetime
import json
import os
import pty
import select
import signal
import subprocess
import termios

import pytest

from vx import BIN

KEY_PATH = "/v1/auth/apiKey"
SUPPORT = "👉 Please report this via mail → "
# The account's details, for a scripted token the platform itself does not know.
USER = {"id": "u1", "email": "a@b.test"}


def settings_value(name):
    from vx import _cache_value
    return _cache_value(name)


def login(ws, key=None, **kw):
    return ws.run("login", "-k", key or ws.platform.api_key, **kw)


def test_login_sends_exact_requests_and_stores_the_session(pws):
    key = pws.platform.api_key
    r = login(pws, env={"VX_VERSION": "26.01.28"})
    masked = "*" * (len(key) - 4) + key[-4:]
    assert (r.status, r.err) == (0, "")
    assert r.out == (f"🔐 Key → {masked}\n📡 Obtaining information...\n"
                     "🔓 Verified credentials, activating system...\n🤠 Vexa activated successfully!\n")
    auth, user = pws.platform.requests()
    assert (auth["method"], auth["path"]) == ("POST", KEY_PATH)
    names = [h[0].lower() for h in auth["headers"]]
    assert "authorization" not in names
    assert names.index("content-type") < names.index("x-powered-by")
    assert dict((k.lower(), v) for k, v in auth["headers"])["x-powered-by"] == "26.01.28"
    assert auth["body"] == json.dumps({"key": key}, separators=(",", ":")).encode()

    token = pws.platform.token()  # any fresh token; the stored one is compared by shape below
    assert (user["method"], user["path"], user["body"]) == ("GET", "/v1/user/", b"")
    heads = [(k.lower(), v) for k, v in user["headers"]]
    names = [k for k, _ in heads]
    assert names.index("authorization") < names.index("x-powered-by")
    assert "content-type" not in names
    stored = pws.config_text()
    assert f"    apiKey: {key}\n" in stored
    assert dict(heads)["authorization"] in stored and token  # the token alone, no scheme word
    assert not dict(heads)["authorization"].lower().startswith("bearer")

    info = pws.run("info")
    assert info.status == 0
    lines = info.out.splitlines()
    assert lines[0].startswith("📌 ID → ") and len(lines[0]) > len("📌 ID → ")
    assert lines[1].startswith("🙍 Account → ")
    assert lines[2] == f"👔 Server → {pws.platform.url}"
    assert lines[3:] == ["", "😉 Need any other information?",
                         f"📝 Tweet it to {settings_value('VX_SOCIAL_HANDLE')}"]


def test_token_expiry_is_lifetime_after_the_reply(pws):
    pws.platform.script("POST", KEY_PATH, 200, {"accessToken": "tok", "expiresIn": 3600})
    pws.platform.script("GET", "/v1/user/", 200, USER)
    before = datetime.datetime.now(datetime.timezone.utc)
    assert login(pws).status == 0
    after = datetime.datetime.now(datetime.timezone.utc)
    text = pws.config_text()
    expiry = text.split("    expiry: ", 1)[1].split("\n", 1)[0]
    stamp = datetime.datetime.fromisoformat(expiry.replace("Z", "+00:00")[:26] + "+00:00"
                                            if "." in expiry else expiry.replace("Z", "+00:00"))
    assert before + datetime.timedelta(seconds=3599) <= stamp <= after + datetime.timedelta(seconds=3601)
    assert "    token: tok\n" in text


ERROR_ROWS = [
    ({"message": "NOT_FOUND"}, "NOT_FOUND", ["👉 No info was found, verify ID!"]),
    ({"message": "NO_RUNNER"}, "NO_RUNNER", ["👉 Use 'vxcli function deploy'"]),
    ({"message": "NEEDS_UPGRADE"}, "NEEDS_UPGRADE", ["👉 Use 'vxcli update'"]),
    ({"message": "ALREADY_EXISTS"}, "ALREADY_EXISTS", ["👉 Name is already used, please use another!"]),
    ({"message": "BAD_CREDENTIALS"}, "BAD_CREDENTIALS", [
        "👉 Invalid apiKey, get a valid one!", "🔗 {console}/account#apikey"]),
    ({"message": "IMAGE_NOT_FOUND"}, "IMAGE_NOT_FOUND",
     ["👉 We can't find image in our registry, please try again!"]),
    ({"message": "TEAPOT"}, "TEAPOT", [SUPPORT + "{support}"]),
    ({"message": "not_found"}, "not_found", [SUPPORT + "{support}"]),
    ({"error": "x"}, "", [SUPPORT + "{support}"]),
    ({"message": "NOT_FOUND", "status": 404}, "UNKNOWN_ERROR", [SUPPORT + "{support}"]),
    ("<html><body>502 Bad Gateway</body></html>", "UNKNOWN_ERROR", [SUPPORT + "{support}"]),
    ("", "UNKNOWN_ERROR", [SUPPORT + "{support}"]),
    ('{"message":"NOT_FOUND"} trailing', "NOT_FOUND", ["👉 No info was found, verify ID!"]),
    ("[1,2]", "UNKNOWN_ERROR", [SUPPORT + "{support}"]),
]


@pytest.mark.parametrize("body,code,hint", ERROR_ROWS, ids=[r[1] or "empty-code" for r in ERROR_ROWS])
def test_error_replies_are_explained(pws, body, code, hint):
    before = pws.vxconf.read_bytes() if pws.vxconf.exists() else None
    pws.run("--version")
    before = pws.vxconf.read_bytes()
    pws.platform.script("POST", KEY_PATH, 401, body)
    r = login(pws)
    expected_hint = [h.format(console=settings_value("VX_CONSOLE_URL"),
                              support=settings_value("VX_SUPPORT_EMAIL")) for h in hint]
    lines = r.out.splitlines()
    assert r.status == 1 and r.err == ""
    assert lines[1:] == ["📡 Obtaining information...", "", f"😐 Ohh! → {code}", *expected_hint]
    assert pws.vxconf.read_bytes() == before  # a refused key stores nothing


def test_error_code_is_red_and_hint_bold_on_a_terminal(pws):
    pws.platform.script("POST", KEY_PATH, 400, {"message": "NO_RUNNER"})
    r = pws.run_tty("login", "-k", pws.platform.api_key)
    assert "😐 Ohh! → \x1b[91mNO_RUNNER\x1b[0m" in r.out
    assert "\x1b[1m👉 Use '\x1b[93mvxcli function deploy\x1b[0m\x1b[1m'\x1b[0m" in r.out
    assert f"🔐 Key → \x1b[96m" in r.out


def test_success_status_must_match_exactly(pws):
    pws.platform.script("POST", KEY_PATH, 201, {"accessToken": "t", "expiresIn": 60})
    r = login(pws)
    assert r.status == 1 and "😐 Ohh! → UNKNOWN_ERROR" in r.out


@pytest.mark.parametrize("body, code", [
    ("not json", "UNKNOWN_ERROR"), ({"expiresIn": 3600}, "UNKNOWN_ERROR"),
    ({"accessToken": "", "expiresIn": 3600}, "UNKNOWN_ERROR"),
    ({"accessToken": 7, "expiresIn": 3600}, "UNKNOWN_ERROR"),
    ({"accessToken": "tok"}, ""),  # an object of texts without "message": no code to show
    ({"accessToken": "tok", "expiresIn": "3600"}, ""), ({"message": "OK"}, "OK")])
def test_unreadable_token_reply_is_a_failure_that_saves_nothing(pws, body, code):
    pws.run("--version")  # makes the file that must stay as it is
    before = pws.vxconf.read_bytes()
    pws.platform.script("POST", KEY_PATH, 200, body)
    r = login(pws)
    assert r.status == 1, r.out
    assert "Login successful" not in r.out and "🎉" not in r.out
    lines = r.out.splitlines()
    assert lines[lines.index("📡 Obtaining information..."):] == [
        "📡 Obtaining information...", "", "😐 Ohh! → " + code,
        SUPPORT + settings_value("VX_SUPPORT_EMAIL")]
    assert pws.vxconf.read_bytes() == before
    assert not [q for q in pws.platform.requests() if q["path"] == "/v1/user/"]


@pytest.mark.parametrize("status", [401, 500])
def test_an_error_answer_for_the_user_is_a_failure_that_saves_no_user(pws, status):
    pws.platform.script("GET", "/v1/user/", status, {"message": "BOOM"})
    r = login(pws)
    assert r.status == 1, r.out
    lines = r.out.splitlines()
    assert lines[lines.index("📡 Obtaining information..."):] == [
        "📡 Obtaining information...", "", "😐 Ohh! → BOOM", SUPPORT + settings_value("VX_SUPPORT_EMAIL")]
    assert "activated successfully" not in r.out


@pytest.mark.parametrize("drop_on", ["POST " + KEY_PATH, "GET /v1/user/"])
def test_no_reply_prints_the_connect_failure_lines(pws, drop_on):
    method, path = drop_on.split(" ")
    # A request that dies on a reused connection is retried once on a fresh one, as HTTP
    # clients do; drop both tries.
    pws.platform.script(method, path, drop=True, times=2)
    r = login(pws)
    assert r.status == 1
    assert r.out.endswith("🤖 Unable to connect with server [FAIL]\n")
    assert r.err == "😕 Try again in a few minutes...\n"


def test_server_that_is_not_listening(ws):
    ws.env["VX_API_URL"] = "http://127.0.0.1:9"
    r = ws.run("login", "-k", "9b2c4c5e-4c1f-4d9a-8f2e-6a7b8c9d0e1f")
    assert (r.status, r.err) == (1, "😕 Try again in a few minutes...\n")
    assert r.out.endswith("🤖 Unable to connect with server [FAIL]\n")


def signed_in_config(ws, expiry, server):
    ws.write_config(f"user:\n    id: u1\n    apiKey: {ws.platform.api_key}\n    email: a@b.test\n"
                    f"access_token:\n    token: old\n    expiry: {expiry}\nserver: {server}\n")


def stamp(delta):
    return (datetime.datetime.now(datetime.timezone.utc) + delta).strftime("%Y-%m-%dT%H:%M:%SZ")


@pytest.mark.parametrize("age,refused", [
    (datetime.timedelta(days=-14), True),
    (datetime.timedelta(days=-62), False),
    (datetime.timedelta(hours=1), True),
])
def test_login_refusal_window(pws, age, refused):
    signed_in_config(pws, stamp(age), pws.platform.url)
    r = login(pws)
    if refused:
        assert r.status == 1
        assert r.out == "🤐 Your login is still valid!\n🤔 Do you want to change account?\n"
        assert r.err == "👉 Use 'vxcli logout'\n"
        assert pws.platform.requests() == []
    else:
        assert r.status == 0 and r.out.endswith("🤠 Vexa activated successfully!\n")


@pytest.mark.parametrize("answer,accepted", [("y\n", True), ("Y\n", True), ("n\n", False),
                                             ("yes\n", False), (" y\n", False), ("", False)])
def test_logout_confirmation(pws, answer, accepted):
    signed_in_config(pws, stamp(datetime.timedelta(hours=1)), pws.platform.url)
    r = pws.run("logout", input=answer)
    assert r.out.startswith("😔 Are you sure about logout?\n✋ Do you wish to continue? (y/n) → ")
    text = pws.config_text()
    if accepted:
        assert r.status == 0
        assert r.out.endswith("👍 You are now logged out, see you soon 😎\n👉 Your opinion is "
                              f"important → {settings_value('VX_SUPPORT_EMAIL')}\n")
        assert "    token: \"\"\n    expiry: 0001-01-01T00:00:00Z\n" in text
        assert "    id: u1\n    apiKey: \"\"\n    email: a@b.test\n" in text
    else:
        assert (r.status, r.err) == (1, "😲 You must accept conditions, aborting...\n")
        assert "    token: old\n" in text


def test_logout_quiet_works_signed_out(ws):
    r = ws.run("logout", "-q")
    assert (r.status, r.out) == (0, "👍 You are now logged out, see you soon 😎\n")
    r = ws.run("logout")
    assert r.status == 1 and "NEEDS_LOGIN" in r.out


@pytest.mark.parametrize("name,server_setting", [("SANDBOX", "VX_SANDBOX_URL"), ("prod", "VX_API_URL"),
                                                 ("staging", "VX_API_URL"), ("", "VX_API_URL")])
def test_env_selects_a_server(ws, name, server_setting):
    r = ws.run("env", "-n", name)
    assert r.status == 0
    url = settings_value(server_setting)
    host = url.split("://", 1)[1]
    assert f"\nserver: {url}\nregistry: {host}\n" in ws.config_text()


def test_env_without_name_and_needs_login_after_env(pws):
    r = pws.run("env")
    assert r.status == 1
    assert r.out == ("👷 Validating inputs...\n\n😐 INVALID_ENV → you must supply a environment!\n")
    assert login(pws).status == 0
    assert pws.run("env", "--name", "locally").status == 0
    r = pws.run("info")
    assert r.status == 1
    assert r.out == ("👷 Validating config...\n\n😐 NEEDS_LOGIN → you must be authenticated!\n"
                     "👉 Use 'vxcli login'\n")


@pytest.mark.parametrize("key,ok", [
    ("9b2c4c5e-4c1f-4d9a-8f2e-6a7b8c9d0e1f", True),
    ("9B2C4C5E4C1F4D9A8F2E6A7B8C9D0E1F", True),
    ("{9b2c4c5e-4c1f-4d9a-8f2e-6a7b8c9d0e1f}", True),
    ("URN:UUID:9b2c4c5e-4c1f-4d9a-8f2e-6a7b8c9d0e1f", True),
    ("9b2c4c5e-4c1f-4d9a-8f2e-6a7b8c9d0e1", False),
    ("not-a-key", False),
    ("abc", False),
])
def test_api_key_forms(pws, key, ok):
    pws.platform.script("POST", KEY_PATH, 200, {"accessToken": "t", "expiresIn": 600})
    pws.platform.script("GET", "/v1/user/", 200, USER)
    r = pws.run("login", "-k", key)
    masked = "*" * (len(key) - 4) + key[-4:] if len(key) > 4 else "*" * len(key)
    assert r.out.startswith(f"🔐 Key → {masked}\n")
    if ok:
        assert r.status == 0
        assert f"    apiKey: {key}\n" in pws.config_text() or f"apiKey: '{key}'" in pws.config_text() \
            or f'apiKey: "{key}"' in pws.config_text()
    else:
        assert r.status == 1
        assert r.out.endswith("\n😐 INVALID_APIKEY → get a valid one!\n"
                              f"🔗 {settings_value('VX_CONSOLE_URL')}/account#apikey\n")
        assert key not in r.out


def test_api_key_prompt(pws):
    r = pws.run("login", input="")
    assert r.status == 1
    assert r.out == ("🔐 Key → \n😐 INVALID_APIKEY → you must supply a key!\n"
                     f"🔗 {settings_value('VX_CONSOLE_URL')}/account#apikey\n")
    r = pws.run("login", input=pws.platform.api_key + "\r\n")
    assert r.status == 0 and r.out.startswith("🔐 Key → 📡 Obtaining information...\n")


@pytest.mark.parametrize("server, shown", [
    ("http://alice:secret@127.0.0.1:3100", "http://127.0.0.1:3100"),
    ("https://alice:secret@api.example.test/v1@x", "https://api.example.test/v1@x"),
    ("https://api.example.test/\x1b]52;c;eA==\x07\u202e", None),
])
def test_info_never_shows_the_credentials_of_the_server_address(ws, server, shown):
    ws.write_config(f"user:\n    id: u1\n    email: a@b.test\naccess_token:\n    token: t\n"
                    f"    expiry: 2099-01-01T00:00:00Z\nserver: {json.dumps(server)}\n")
    lines = ws.run("info")
    assert lines.status == 0, (lines.out, lines.err)
    document = ws.run("info", "--json")
    assert document.status == 0, document.err
    for out in (lines.out, document.out):
        assert "secret" not in out and "alice" not in out
        assert "\x1b" not in out and "\x07" not in out and "\u202e" not in out
    if shown is None:  # controls in the address are shown as escapes
        shown = "https://api.example.test/\\x1b]52;c;eA==\\x07\\u202e"
        assert json.loads(document.out)["server"] == server
    else:
        assert json.loads(document.out)["server"] == shown
    assert f"👔 Server → {shown}\n" in lines.out


def test_a_key_typed_at_the_prompt_is_not_echoed_and_shows_masked(pws):
    key = pws.platform.api_key
    r = pws.run_tty("--plain", "login", keys=key.encode() + b"\r", after="🔐 Key → ".encode())
    assert r.status == 0, (r.out, r.err)
    assert key not in r.out
    masked = "*" * (len(key) - 4) + key[-4:]
    assert f"🔐 Key → {masked}\r\n📡 Obtaining information...\r\n" in r.out
    assert r.echo  # the terminal echoes again afterwards
    assert f"    apiKey: {key}\n" in pws.config_text()


@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_an_interrupted_key_prompt_gives_the_terminal_its_echo_back(pws, number):
    main, child = pty.openpty()
    proc = subprocess.Popen([BIN, "login"], stdin=child, stdout=child, stderr=subprocess.PIPE,
                            env=pws.env, cwd=pws.cwd)
    os.close(child)
    try:
        seen = b""
        while "🔐 Key → ".encode() not in seen:
            ready, _, _ = select.select([main], [], [], 30)
            assert ready, seen
            seen += os.read(main, 4096)
        assert not termios.tcgetattr(main)[3] & termios.ECHO  # typing blind while it asks
        proc.send_signal(number)
        assert proc.wait(timeout=30) == -number  # ended by the signal, the default way
        assert termios.tcgetattr(main)[3] & termios.ECHO
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        os.close(main)


def test_a_key_piped_to_the_prompt_is_read_as_before(pws):
    r = pws.run("login", input=pws.platform.api_key + "\n")
    assert r.status == 0, (r.out, r.err)
    assert r.out.startswith("🔐 Key → 📡 Obtaining information...\n")
