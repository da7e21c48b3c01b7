"""function edit and function capabilities: what is asked, what is sent, what is saved."""
import os

import pytest

from function_helpers import (BANG, NEEDS_LOGIN, NO_FUNCTION_FILE, TRY_AGAIN, UNREADABLE, compact,
                              create_function, expect_request, expire_token, fx, make_record,
                              record, remote, seal_with_global_passphrase, write_record)

FUNCTION_ID = "0123456789abcdef01234567"
PROCESSORS = len(os.sched_getaffinity(0))


# --- function edit -------------------------------------------------------------------------------

def test_edit_sends_and_saves(fx):
    function_id = create_function(fx, name="before", timeout=10)
    before = make_record(function_id, name="before", networkLatency=5, sync=True)
    write_record(fx.cwd, before)
    fx.platform.reset()
    r = fx.run("fx", "edit", "-n", "after", "-d", "new <text>", input="300\n")
    assert (r.status, r.err) == (0, "")
    assert r.out == ("👷 Validating inputs...\n🥼 Name → after\n👔 Description → new <text>\n"
                     "⌚ Timeout → 💾 Saving configuration...\n🥼 Function edited successfully!\n")
    [patch] = fx.platform.requests()
    expect_request(fx, patch, "PATCH", f"/v1/function/{function_id}",
                   b'{"name":"after","description":"new \\u003ctext\\u003e","timeout":300}')
    caps = dict(before["capabilities"], timeout=300)
    assert record(fx.cwd) == dict(before, name="after", description="new <text>",
                                  capabilities=caps)
    assert remote(fx, function_id)["capabilities"]["timeout"] == 300


def test_edit_asks_for_everything_through_standard_input(fx):
    function_id = create_function(fx, name="before")
    write_record(fx.cwd, make_record(function_id, name="before"))
    fx.platform.reset()
    r = fx.run("fx", "edit", input="typed\n\n45\n")
    assert r.status == 0, r.out
    assert r.out.startswith("👷 Validating inputs...\n🥼 Name → 👔 Description → ⌚ Timeout → 💾")
    [patch] = fx.platform.requests()
    assert patch["body"] == b'{"name":"typed","description":"","timeout":45}'


def test_edit_of_an_offline_function_stays_local(fx):
    before = make_record("", register=False)
    write_record(fx.cwd, before)
    expire_token(fx)  # a never-registered function needs no fresh token
    r = fx.run("fx", "edit", "-n", "local", "-d", "", input="20\n")
    assert r.status == 0, r.out
    assert not r.out.startswith("🔑")
    assert fx.platform.requests() == []
    assert record(fx.cwd) == dict(before, name="local", description="",
                                  capabilities=dict(before["capabilities"], timeout=20))


def test_edit_of_a_registered_function_renews_the_token(fx):
    function_id = create_function(fx)
    write_record(fx.cwd, make_record(function_id))
    expire_token(fx)
    fx.platform.reset()
    r = fx.run("fx", "edit", "-n", "renewed", "-d", "", input="20\n")
    assert r.status == 0 and r.out.startswith("🔑 Obtaining accessToken...\n👷 Validating inputs...")
    renew, patch = fx.platform.requests()
    assert renew["path"] == "/v1/auth/apiKey"
    expect_request(fx, patch, "PATCH", f"/v1/function/{function_id}",
                   compact({"name": "renewed", "description": "", "timeout": 20}))


@pytest.mark.parametrize("stdin,tail", [
    ("", "⌚ Timeout → \n😐 INVALID_TIMEOUT → you must supply a timeout!\n"),
    ("ten\n", "⌚ Timeout → \n😐 INVALID_TIMEOUT → range is 10-900 seconds\n"),
    ("901\n", "⌚ Timeout → \n😐 INVALID_TIMEOUT → range is 10-900 seconds\n"),
], ids=["empty", "not-a-number", "too-long"])
def test_edit_refuses_a_bad_time_limit_and_keeps_the_file(fx, stdin, tail):
    sealed = write_record(fx.cwd, make_record(FUNCTION_ID))
    r = fx.run("fx", "edit", "-n", "x", "-d", "", input=stdin)
    assert (r.status, r.err) == (1, "")
    assert r.out.endswith(tail)
    assert fx.platform.requests() == []
    assert (fx.cwd / ".vxfunction").read_bytes() == sealed


@pytest.mark.parametrize("script,tail,err", [
    ({"status": 409, "body": {"message": "ALREADY_EXISTS"}},
     "\n😐 Ohh! → ALREADY_EXISTS\n👉 Name is already used, please use another!\n", ""),
    ({"status": 200, "body": ""}, "\n😐 Ohh! → UNKNOWN_ERROR\n", ""),
    ({"drop": True}, BANG, TRY_AGAIN),
], ids=["refused", "200-is-not-204", "no-reply"])
def test_edit_platform_failures_keep_the_file(fx, script, tail, err):
    sealed = write_record(fx.cwd, make_record(FUNCTION_ID))
    fx.platform.script("PATCH", f"/v1/function/{FUNCTION_ID}", **script)
    r = fx.run("fx", "edit", "-n", "x", "-d", "", input="20\n")
    assert (r.status, r.err) == (1, err)
    assert tail in r.out
    assert "💾" not in r.out
    assert (fx.cwd / ".vxfunction").read_bytes() == sealed


@pytest.mark.parametrize("command", [["fx", "edit", "-n", "x", "-d", ""],
                                     ["fx", "capabilities", "-t", "10", "-c", "1", "-m", "256"]],
                         ids=["edit", "capabilities"])
def test_function_file_sealed_with_the_global_passphrase(fx, command):
    sealed = seal_with_global_passphrase(fx.cwd, make_record(FUNCTION_ID))
    r = fx.run(*command, input="20\n")
    assert (r.status, r.err) == (1, UNREADABLE)
    assert fx.platform.requests() == []
    assert (fx.cwd / ".vxfunction").read_bytes() == sealed


def test_edit_outside_a_function_folder(fx):
    r = fx.run("fx", "edit", "-n", "x", "-d", "", input="20\n")
    assert (r.status, r.out, r.err) == (1, "", NO_FUNCTION_FILE)
    assert list(fx.cwd.iterdir()) == []


def test_edit_needs_a_login(fx):
    write_record(fx.cwd, make_record("", register=False))
    assert fx.run("logout", "-q").status == 0
    r = fx.run("fx", "edit", "-n", "x", "-d", "", input="20\n")
    assert (r.status, r.out) == (1, NEEDS_LOGIN)


# --- function capabilities -----------------------------------------------------------------------

CAPS_OK = "🪧 Capabilities edited successfully!\n"


def test_capabilities_in_a_function_folder(fx):
    function_id = create_function(fx)
    before = make_record(function_id, privileged=False, selfHosted=True, sync=True,
                         networkLatency=9)
    write_record(fx.cwd, before)
    fx.platform.reset()
    r = fx.run("fx", "capabilities", "-t", "20", "-c", "1", "-m", "512")
    assert (r.status, r.err) == (0, "")
    assert r.out == ("👷 Validating inputs...\n⌚ Timeout → 20s\n💻 CPU → 1\n📟 Memory → 512 MB\n"
                     "💾 Saving configuration...\n" + CAPS_OK)
    [put] = fx.platform.requests()
    # The record's switches are kept, sync is off without its flag, latency is never sent.
    body = compact({"timeout": 20, "cpuCount": 1, "memSize": 512, "privileged": False,
                    "selfHosted": True, "sync": False})
    expect_request(fx, put, "PUT", f"/v1/function/{function_id}/capabilities", body)
    caps = {"timeout": 20, "cpuCount": 1, "memSize": 512, "networkLatency": 9,
            "privileged": False, "selfHosted": True, "sync": False}
    assert record(fx.cwd) == dict(before, capabilities=caps)
    assert remote(fx, function_id)["capabilities"] == dict(caps, networkLatency=0)


def test_capabilities_outside_a_function_folder_asks_for_the_id(fx):
    function_id = create_function(fx)
    fx.platform.reset()
    r = fx.run("fx", "capabilities", input=f"{function_id}\n30\n1\n2048\n")
    assert (r.status, r.err) == (0, "")
    assert r.out == ("👷 Validating inputs...\n🔖 ID → ⌚ Timeout → 💻 CPU → 📟 Memory → " +
                     CAPS_OK)
    [put] = fx.platform.requests()
    expect_request(fx, put, "PUT", f"/v1/function/{function_id}/capabilities",
                   compact({"timeout": 30, "cpuCount": 1, "memSize": 2048, "privileged": True,
                            "selfHosted": False, "sync": False}))
    assert list(fx.cwd.iterdir()) == []


@pytest.mark.parametrize("flags,local,expected", [
    (["--privileged=false", "-sh", "--sync"], False, (False, True, True)),
    (["-p", "--self-hosted=false"], True, (True, False, False)),
    (["--sync=true"], True, (False, True, True)),
], ids=["flags-outside", "flags-override-record", "record-kept"])
def test_capabilities_switches(fx, flags, local, expected):
    stdin = "10\n1\n256\n"
    if local:
        write_record(fx.cwd, make_record(FUNCTION_ID, privileged=False, selfHosted=True))
    else:
        stdin = FUNCTION_ID + "\n" + stdin
    fx.platform.script("PUT", f"/v1/function/{FUNCTION_ID}/capabilities", 204)
    r = fx.run("fx", "capabilities", *flags, input=stdin)
    assert r.status == 0, r.out
    [put] = fx.platform.requests()
    privileged, self_hosted, sync = expected
    assert put["body"] == compact({"timeout": 10, "cpuCount": 1, "memSize": 256,
                                   "privileged": privileged, "selfHosted": self_hosted,
                                   "sync": sync})
    if local:
        caps = record(fx.cwd)["capabilities"]
        assert (caps["privileged"], caps["selfHosted"], caps["sync"]) == expected


@pytest.mark.parametrize("flags,stdin,tail", [
    ([], "", "⌚ Timeout → \n😐 INVALID_TIMEOUT → you must supply a timeout!\n"),
    (["-t", "10"], "", "💻 CPU → \n😐 INVALID_CPU → you must supply cpu cores!\n"),
    (["-t", "10", "-c", "0"], "", "\n😐 INVALID_CPU → min. 1\n"),
    (["-t", "10", "-c", str(PROCESSORS + 1)], "",
     f"\n😐 INVALID_CPU → only {PROCESSORS} cores available!\n"),
    (["-t", "10", "-c", "1"], "", "📟 Memory → \n😐 INVALID_MEMORY → you must supply a memory!\n"),
    (["-t", "10", "-c", "1"], "2049\n", "📟 Memory → \n😐 INVALID_MEMORY → range is 256-2048 MB\n"),
    ([], "9\n", "⌚ Timeout → \n😐 INVALID_TIMEOUT → range is 10-900 seconds\n"),
], ids=["no-timeout", "no-cpu", "cpu-0", "cpu-above-processors", "no-memory", "memory-2049",
        "timeout-9"])
def test_capabilities_refuses_bad_values_and_keeps_the_file(fx, flags, stdin, tail):
    sealed = write_record(fx.cwd, make_record(FUNCTION_ID))
    r = fx.run("fx", "capabilities", *flags, input=stdin)
    assert (r.status, r.err) == (1, "")
    assert r.out.endswith(tail)
    assert fx.platform.requests() == []
    assert (fx.cwd / ".vxfunction").read_bytes() == sealed


@pytest.mark.parametrize("stdin,tail", [
    ("", "🔖 ID → \n😐 INVALID_ID → you must supply ID of fx!\n"),
    ("xyz\n", "🔖 ID → \n😐 INVALID_ID → ID entered is invalid!\n"),
], ids=["empty", "malformed"])
def test_capabilities_outside_a_folder_needs_a_valid_id(fx, stdin, tail):
    r = fx.run("fx", "capabilities", "-t", "10", "-c", "1", "-m", "256", input=stdin)
    assert (r.status, r.err) == (1, "")
    assert r.out.endswith(tail)
    assert fx.platform.requests() == []


@pytest.mark.parametrize("script,tail,err", [
    ({"status": 404, "body": {"message": "NOT_FOUND"}},
     "\n😐 Ohh! → NOT_FOUND\n👉 No info was found, verify ID!\n", ""),
    ({"drop": True}, BANG, TRY_AGAIN),
], ids=["not-found", "no-reply"])
def test_capabilities_platform_failures_keep_the_file(fx, script, tail, err):
    sealed = write_record(fx.cwd, make_record(FUNCTION_ID))
    fx.platform.script("PUT", f"/v1/function/{FUNCTION_ID}/capabilities", **script)
    r = fx.run("fx", "capabilities", "-t", "10", "-c", "1", "-m", "256")
    assert (r.status, r.err) == (1, err)
    assert r.out.endswith("📟 Memory → 256 MB\n" + tail)
    assert (fx.cwd / ".vxfunction").read_bytes() == sealed


def test_capabilities_renews_the_token_first(fx):
    write_record(fx.cwd, make_record(FUNCTION_ID))
    expire_token(fx)
    fx.platform.script("PUT", f"/v1/function/{FUNCTION_ID}/capabilities", 204)
    r = fx.run("fx", "capabilities", "-t", "10", "-c", "1", "-m", "256")
    assert r.status == 0 and r.out.startswith("🔑 Obtaining accessToken...\n👷 Validating inputs...")
    renew, put = fx.platform.requests()
    assert renew["path"] == "/v1/auth/apiKey"
    expect_request(fx, put, "PUT", f"/v1/function/{FUNCTION_ID}/capabilities",
                   compact({"timeout": 10, "cpuCount": 1, "memSize": 256, "privileged": True,
                            "selfHosted": False, "sync": False}))
