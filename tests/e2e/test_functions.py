"""function init, restore, sync, lang and list against the local platform: exact output, exact
requests, and what lands on disk."""
import re
import subprocess

import pytest

from vx import BIN
from function_helpers import (BANG, FAIL, NEEDS_LOGIN, NO_FUNCTION_FILE, TRY_AGAIN, UNREADABLE,
                              create_function, expect_request, expire_token, fx, make_record,
                              record, remote, seal_with_global_passphrase, token, user_id,
                              write_record)

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
INIT_STEPS = "📡 Sharing information...\n📄 Copying template...\n📝 Saving configuration...\n"
STARTER = {"go": {"go.mod", "go.sum", "handler.go"}, "py": {"handler.py", "requirements.txt"},
           "rs": {"Cargo.toml", "src", "src/lib.rs"}, "js": {"handler.js", "package.json"},
           "cs": {"Function.csproj", "FunctionHandler.cs"}, "rb": {"Gemfile", "handler.rb"}}


def tree(folder):
    return {str(p.relative_to(folder)) for p in folder.rglob("*")}


# --- function init -------------------------------------------------------------------------------

def test_init_registers_then_scaffolds(fx):
    r = fx.run("fx", "init", "-n", "hello", "-l", "RS", "-d", "my <first> fn")
    assert (r.status, r.err) == (0, "")
    assert r.out == ("👷 Validating inputs...\n🥼 Name → hello\n🔖 Language → rs\n"
                     "👔 Description → my <first> fn\n⌚ Timeout → 10s\n" + INIT_STEPS +
                     "🌱 Function created successfully!\n")
    [register] = fx.platform.requests()
    expect_request(fx, register, "POST", "/v1/function/",
                   b'{"name":"hello","description":"my \\u003cfirst\\u003e fn","type":"DOCKER",'
                   b'"lang":"RS","timeout":10}')
    folder = fx.cwd / "hello"
    assert tree(folder) == STARTER["rs"] | {".vxfunction"}
    assert (folder / ".vxfunction").stat().st_mode & 0o777 == 0o660
    rec = record(folder)
    assert UUID4.match(rec.pop("uuid"))
    function_id = rec.pop("id")
    assert remote(fx, function_id)["lang"] == "RS"
    assert rec == {"name": "hello", "description": "my <first> fn", "owner": user_id(fx),
                   "language": "rs", "register": True,
                   "capabilities": {"timeout": 10, "cpuCount": 1, "memSize": 256,
                                    "networkLatency": 0, "privileged": True,
                                    "selfHosted": False, "sync": False}}


@pytest.mark.parametrize("flags,folder,registered", [
    (["--offline"], "hello", False),
    (["-o", "-nf"], ".", False),
    (["--no-folder"], ".", True),
], ids=["offline", "offline-no-folder", "no-folder"])
def test_init_offline_and_in_the_current_folder(fx, flags, folder, registered):
    r = fx.run("function", "init", "-n", "hello", "-l", "py", "-d", "", "-t", "900", *flags)
    assert (r.status, r.err) == (0, "")
    steps = INIT_STEPS if registered else INIT_STEPS.split("\n", 1)[1]
    assert r.out.endswith("⌚ Timeout → 900s\n" + steps + "🌱 Function created successfully!\n")
    target = fx.cwd / folder
    assert tree(target) >= STARTER["py"] | {".vxfunction"}
    assert (target / "requirements.txt").read_bytes() == b""
    rec = record(target)
    assert (rec["register"], bool(rec["id"])) == (registered, registered)
    assert rec["capabilities"]["timeout"] == 900
    assert len(fx.platform.requests()) == (1 if registered else 0)
    if folder == ".":
        assert not (fx.cwd / "hello").exists()


@pytest.mark.parametrize("lang, plant, named", [
    ("go", {"handler.go": "package function // my edits\n"}, "handler.go"),
    ("go", {"handler.go": "edited\n", "go.mod": "module mine\n", ".vxfunction": "mine"},
     "go.mod, handler.go, .vxfunction"),
    ("py", {".vxfunction": "not ours"}, ".vxfunction"),
    ("rs", {"src/": None}, "src"),  # a folder where the template puts one: src/lib.rs not made
    ("js", {"handler.js": "->elsewhere"}, "handler.js"),  # a dangling link counts too
], ids=["handler", "several", "record", "folder", "link"])
@pytest.mark.parametrize("offline", [False, True], ids=["online", "offline"])
def test_init_here_never_overwrites_and_names_what_is_in_the_way(fx, lang, plant, named,
                                                                 offline):
    (fx.cwd / "notes.txt").write_text("kept\n")
    for name, content in plant.items():
        path = fx.cwd / name
        if content is None:
            path.mkdir()
        elif content.startswith("->"):
            path.symlink_to(content[2:])
        else:
            path.parent.mkdir(exist_ok=True)
            path.write_text(content)
    before = {p: (p.read_bytes() if p.is_file() and not p.is_symlink() else None)
              for p in fx.cwd.rglob("*")}
    r = fx.run("fx", "init", "-n", "mine", "-l", lang, "-d", "", "--no-folder",
               *(["--offline"] if offline else []))
    assert (r.status, r.err) == (1, f"📄 Already in this folder, nothing was written: {named}\n")
    assert "Copying" not in r.out and "Sharing" not in r.out
    assert fx.platform.requests() == []
    assert {p: (p.read_bytes() if p.is_file() and not p.is_symlink() else None)
            for p in fx.cwd.rglob("*")} == before


def test_init_here_beside_other_files_keeps_them(fx):
    (fx.cwd / "notes.txt").write_text("kept\n")
    (fx.cwd / "lib").mkdir()
    r = fx.run("fx", "init", "-n", "mine", "-l", "go", "-d", "", "--no-folder")
    assert (r.status, r.err) == (0, "")
    assert tree(fx.cwd) == STARTER["go"] | {".vxfunction", "notes.txt", "lib"}
    assert (fx.cwd / "notes.txt").read_text() == "kept\n"


@pytest.mark.parametrize("stdin", ["empty", "closed"])
def test_a_language_list_that_cannot_be_used_fails_without_a_control_sequence(fx, stdin):
    args = [BIN, "fx", "init", "-n", "mine", "-d", "x", "-o"]
    if stdin == "closed":
        proc = subprocess.run(["bash", "-c", '"$@" <&-', "run", *args], capture_output=True,
                              env=fx.env, cwd=fx.cwd, timeout=60)
    else:
        proc = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, env=fx.env,
                              cwd=fx.cwd, timeout=60)
    out = proc.stdout.decode()
    assert proc.returncode == 1, (out, proc.stderr)
    # Not one cursor, erase or colour sequence of the list reaches the pipe.
    assert out == ("👷 Validating inputs...\n🥼 Name → mine\n"
                   "\n😐 INVALID_LANG → you must supply a function language!\n"
                   "👉 Check 'vxcli fx lang'\n")
    assert list(fx.cwd.iterdir()) == []


def test_init_asks_through_standard_input(fx):
    r = fx.run("fx", "init", "-l", "go", input="hello2\n  spaced  \n")
    assert r.status == 0, r.err
    assert r.out.startswith("👷 Validating inputs...\n🥼 Name → 🔖 Language → go\n"
                            "👔 Description → ⌚ Timeout → 10s\n")
    rec = record(fx.cwd / "hello2")
    assert (rec["name"], rec["description"]) == ("hello2", "  spaced  ")
    assert tree(fx.cwd / "hello2") == STARTER["go"] | {".vxfunction"}


def test_init_chooses_the_language_from_the_list(fx):
    # Down twice from "Go Lang" is "Python".
    r = fx.run_tty("fx", "init", "-n", "picked", "-d", "x", "-o", keys=b"\x1b[B\x1b[B\r")
    assert r.status == 0, (r.out, r.err)
    assert "🔖 Language → \x1b[96mpy\x1b[0m" in r.out
    assert record(fx.cwd / "picked")["language"] == "py"


@pytest.mark.parametrize("args,stdin,lines", [
    (["-l", "go"], "", ["😐 INVALID_NAME → you must supply a name!"]),
    (["-n", "", "-l", "go"], "", ["🥼 Name → ", "", "😐 INVALID_NAME → only support alphanum characters!"]),
    (["-n", "a", "-l", "cobol"], "", ["🔖 Language → cobol", "",
                                      "😐 INVALID_LANG → we don't support that language!",
                                      "👉 Check 'vxcli fx lang'"]),
    (["-n", "a"], "", ["😐 INVALID_LANG → you must supply a function language!",
                       "👉 Check 'vxcli fx lang'"]),
    (["-n", "a", "-l", "go", "-d", "x" * 257], "",
     ["😐 INVALID_DESCRIPTION → only support printascii & 256 characters"]),
    (["-n", "a", "-l", "go", "-d", "", "-t", "5"], "", ["⌚ Timeout → 5s", "",
                                                        "😐 INVALID_TIMEOUT → range is 10-900 seconds"]),
    (["-n", "a", "-l", "go", "-d", "", "-t", "901"], "",
     ["😐 INVALID_TIMEOUT → range is 10-900 seconds"]),
], ids=["no-name", "empty-name-flag", "bad-lang", "no-lang", "long-description", "timeout-5",
        "timeout-901"])
def test_init_refuses_bad_input_before_anything_happens(fx, args, stdin, lines):
    r = fx.run("fx", "init", *args, input=stdin)
    assert (r.status, r.err) == (1, "")
    assert r.out.splitlines()[-len(lines):] == lines
    assert fx.platform.requests() == []
    assert list(fx.cwd.iterdir()) == []


def test_init_online_with_an_existing_folder_registers_and_writes_nothing(fx):
    (fx.cwd / "hello").mkdir()
    r = fx.run("fx", "init", "-n", "hello", "-l", "go", "-d", "")
    assert (r.status, r.err) == (1, "📁 Failed to create folder\n")
    assert r.out.endswith("⌚ Timeout → 10s\n📡 Sharing information...\n")
    [register] = fx.platform.requests()
    assert register["path"] == "/v1/function/"
    _, _, listing = fx.platform.send("GET", "/v1/function/list?limit=20", None,
                                     {"Authorization": token(fx)})
    assert b'"name":"hello"' in listing
    assert list((fx.cwd / "hello").iterdir()) == []


def test_init_offline_with_an_existing_folder_only_fails(fx):
    (fx.cwd / "hello").mkdir()
    r = fx.run("fx", "init", "-n", "hello", "-l", "go", "-d", "", "-o")
    assert (r.status, r.err) == (1, "📁 Failed to create folder\n")
    assert r.out.endswith("⌚ Timeout → 10s\n")
    assert fx.platform.requests() == []
    assert list((fx.cwd / "hello").iterdir()) == []


def test_init_session_checks(fx):
    expire_token(fx)
    r = fx.run("fx", "init", "-n", "off", "-l", "go", "-d", "", "-o")
    assert r.status == 0 and not r.out.startswith("🔑")  # offline: no renewal
    assert fx.platform.requests() == []
    r = fx.run("fx", "init", "-n", "on", "-l", "go", "-d", "")
    assert r.status == 0 and r.out.startswith("🔑 Obtaining accessToken...\n👷 Validating inputs...")
    renew, register = fx.platform.requests()
    assert renew["path"] == "/v1/auth/apiKey"
    expect_request(fx, register, "POST", "/v1/function/",
                   b'{"name":"on","description":"","type":"DOCKER","lang":"GO","timeout":10}')

    assert fx.run("logout", "-q").status == 0
    r = fx.run("fx", "init", "-n", "x", "-l", "go", "-d", "", "-o")
    assert (r.status, r.out) == (1, NEEDS_LOGIN)


@pytest.mark.parametrize("status,body,lines", [
    (409, {"message": "ALREADY_EXISTS"}, ["😐 Ohh! → ALREADY_EXISTS",
                                          "👉 Name is already used, please use another!"]),
    (200, {"id": "0123456789abcdef01234567"}, ["😐 Ohh! → "]),  # only 201 is success
], ids=["refused", "wrong-success-status"])
def test_init_when_the_platform_refuses(fx, status, body, lines):
    fx.platform.script("POST", "/v1/function/", status, body)
    r = fx.run("fx", "init", "-n", "hello", "-l", "go", "-d", "")
    assert r.status == 1
    assert r.out.split("📡 Sharing information...\n\n", 1)[1].splitlines()[:len(lines)] == lines
    assert list(fx.cwd.iterdir()) == []


def test_init_without_a_reply(fx):
    fx.platform.script("POST", "/v1/function/", drop=True)
    r = fx.run("fx", "init", "-n", "hello", "-l", "go", "-d", "")
    assert (r.status, r.err) == (1, TRY_AGAIN)
    assert r.out.endswith("📡 Sharing information...\n" + BANG)
    assert list(fx.cwd.iterdir()) == []


# --- function restore ----------------------------------------------------------------------------

FUNCTION_ID = "0123456789abcdef01234567"
REPLY = {"id": "ffffffffffffffffffffffff", "name": "restored", "description": "from afar",
         "lang": "PY", "owner": "someone else",
         "capabilities": {"timeout": 42, "cpuCount": 2, "memSize": 512, "networkLatency": 7,
                          "privileged": False, "selfHosted": True, "sync": True}}


def test_restore_makes_a_folder_from_the_platform(fx):
    fx.platform.script("GET", f"/v1/function/{FUNCTION_ID}", 200, REPLY)
    r = fx.run("fx", "restore", "-i", FUNCTION_ID)
    assert (r.status, r.err) == (0, "")
    assert r.out == (f"👷 Validating inputs...\n🔖 ID → {FUNCTION_ID}\n🔍 Obtaining information...\n"
                     "📄 Copying template...\n📝 Creating config file...\n"
                     "🧬 Function restored successfully!\n")
    [get] = fx.platform.requests()
    expect_request(fx, get, "GET", f"/v1/function/{FUNCTION_ID}")
    folder = fx.cwd / "restored"
    assert tree(folder) == STARTER["py"] | {".vxfunction"}
    rec = record(folder)
    assert UUID4.match(rec.pop("uuid"))
    # The ID asked for, not the reply's; this account as owner; "sync" is not read.
    assert rec == {"id": FUNCTION_ID, "name": "restored", "description": "from afar",
                   "owner": user_id(fx), "language": "py", "register": True,
                   "capabilities": {"timeout": 42, "cpuCount": 2, "memSize": 512,
                                    "networkLatency": 7, "privileged": False,
                                    "selfHosted": True, "sync": False}}


def test_restore_quiet_writes_only_the_record_here(fx):
    reply = {k: v for k, v in REPLY.items() if k != "capabilities"}
    fx.platform.script("GET", f"/v1/function/{FUNCTION_ID}", 200, reply)
    r = fx.run("fx", "restore", "-q", input=FUNCTION_ID + "\n")
    assert (r.status, r.err) == (0, "")
    assert r.out == ("👷 Validating inputs...\n🔖 ID → 🔍 Obtaining information...\n"
                     "📝 Creating config file...\n🧬 Function restored successfully!\n")
    assert tree(fx.cwd) == {".vxfunction"}
    rec = record(fx.cwd)
    assert (rec["register"], rec["owner"], rec["language"]) == (True, user_id(fx), "py")
    assert rec["capabilities"] == {"timeout": 0, "cpuCount": 0, "memSize": 0, "networkLatency": 0,
                                   "privileged": False, "selfHosted": False, "sync": False}


def test_restore_of_a_real_function(fx):
    function_id = create_function(fx, name="realone", lang="GO", description="real")
    r = fx.run("function", "restore", "--id", function_id)
    assert r.status == 0, r.err
    rec = record(fx.cwd / "realone")
    assert (rec["id"], rec["language"], rec["description"]) == (function_id, "go", "real")
    assert tree(fx.cwd / "realone") == STARTER["go"] | {".vxfunction"}


@pytest.mark.parametrize("name", ["", "..", "../outside", "/tmp/abs", "a/b", ".", "nul\u0000x"])
def test_restore_refuses_a_name_that_is_not_one_folder(fx, name):
    fx.platform.script("GET", f"/v1/function/{FUNCTION_ID}", 200, dict(REPLY, name=name))
    r = fx.run("fx", "restore", "-i", FUNCTION_ID)
    assert (r.status, r.err) == (1, "📁 Failed to create folder\n")
    assert list(fx.cwd.iterdir()) == []
    assert not (fx.cwd.parent / "outside").exists()


@pytest.mark.parametrize("args,stdin,status,out_tail,err", [
    ([], "", None, "🔖 ID → \n😐 INVALID_ID → you must supply ID of fx!\n", ""),
    (["-i", FUNCTION_ID.upper()], "", None, "\n😐 INVALID_ID → ID entered is invalid!\n", ""),
    (["-i", FUNCTION_ID], "", 404, "\n😐 Ohh! → NOT_FOUND\n👉 No info was found, verify ID!\n", ""),
    (["-i", FUNCTION_ID], "", "drop", "🔍 Obtaining information...\n" + FAIL, TRY_AGAIN),
], ids=["empty-answer", "upper-case-id", "not-found", "no-reply"])
def test_restore_failures_write_nothing(fx, args, stdin, status, out_tail, err):
    if status == "drop":
        fx.platform.script("GET", f"/v1/function/{FUNCTION_ID}", drop=True)
    elif status:
        fx.platform.script("GET", f"/v1/function/{FUNCTION_ID}", status, {"message": "NOT_FOUND"})
    r = fx.run("fx", "restore", *args, input=stdin)
    assert (r.status, r.err) == (1, err)
    assert r.out.endswith(out_tail)
    assert list(fx.cwd.iterdir()) == []


def test_restore_into_an_existing_folder(fx):
    fx.platform.script("GET", f"/v1/function/{FUNCTION_ID}", 200, REPLY)
    (fx.cwd / "restored").mkdir()
    r = fx.run("fx", "restore", "-i", FUNCTION_ID)
    assert (r.status, r.err) == (1, "📁 Failed to create folder\n")
    assert list((fx.cwd / "restored").iterdir()) == []


# --- function sync -------------------------------------------------------------------------------

def test_sync_takes_name_description_and_capabilities(fx):
    before = make_record(FUNCTION_ID, name="old", language="go", owner="me@example.com",
                         networkLatency=3, sync=False)
    write_record(fx.cwd, before)
    fx.platform.script("GET", f"/v1/function/{FUNCTION_ID}", 200, REPLY)
    r = fx.run("fx", "sync")
    assert (r.status, r.err) == (0, "")
    assert r.out == ("👷 Validating inputs...\n🔍 Obtaining information...\n"
                     "🛸 Function synchronised successfully!\n")
    [get] = fx.platform.requests()
    expect_request(fx, get, "GET", f"/v1/function/{FUNCTION_ID}")
    after = record(fx.cwd)
    # Identity, owner and language stay; the reply's "lang" is not read.
    assert after == dict(before, name="restored", description="from afar",
                         capabilities=REPLY["capabilities"])


def test_sync_with_the_local_platform(fx):
    function_id = create_function(fx, name="syncme", timeout=77)
    write_record(fx.cwd, make_record(function_id, name="stale"))
    assert fx.run("fx", "sync").status == 0
    rec = record(fx.cwd)
    assert (rec["name"], rec["capabilities"]["timeout"]) == ("syncme", 77)


@pytest.mark.parametrize("setup,err", [
    (None, NO_FUNCTION_FILE),
    ("global", UNREADABLE),
], ids=["no-file", "sealed-with-global-passphrase"])
def test_sync_needs_a_readable_function_file(fx, setup, err):
    sealed = seal_with_global_passphrase(fx.cwd, make_record(FUNCTION_ID)) if setup else None
    r = fx.run("fx", "sync")
    assert (r.status, r.out, r.err) == (1, "", err)
    assert fx.platform.requests() == []
    if sealed:
        assert (fx.cwd / ".vxfunction").read_bytes() == sealed


def test_sync_without_a_reply_keeps_the_file(fx):
    sealed = write_record(fx.cwd, make_record(FUNCTION_ID))
    fx.platform.script("GET", f"/v1/function/{FUNCTION_ID}", drop=True)
    r = fx.run("fx", "sync")
    assert (r.status, r.err) == (1, TRY_AGAIN)
    assert r.out.endswith("🔍 Obtaining information...\n" + FAIL)
    assert (fx.cwd / ".vxfunction").read_bytes() == sealed


# --- function lang -------------------------------------------------------------------------------

LANGUAGES = ("🔖 Available languages:\n🔆 GOLANG → go (1.24)\n🔆 PYTHON → py (3.12)\n"
             "🔆 NODEJS → js (18)\n🔆 CSHARP → cs (6)\n🔆 RUBY → rb (2.7.5)\n🔆 RUST → rs (1.78)\n"
             "\n😉 We are working to bring new languages!\n")


def test_lang_prints_the_list_without_asking_the_platform(fx):
    expire_token(fx)
    r = fx.run("fx", "lang")
    assert (r.status, r.out, r.err) == (0, LANGUAGES, "")
    assert fx.platform.requests() == []


def test_lang_needs_a_login(pws):
    r = pws.run("fx", "lang")
    assert (r.status, r.out) == (1, NEEDS_LOGIN)


# --- function list -------------------------------------------------------------------------------

CLOSING = "\n😁 Let's get creating more!\n👉 Use 'vxcli function init'\n"


def test_list_shows_the_platform_total_and_the_page(fx):
    results = [{"id": f"{i:024x}", "name": f"fn{i}"} for i in range(20)]
    fx.platform.script("GET", "/v1/function/list?limit=20", 200,
                       {"totalCount": 35, "results": results})
    r = fx.run("fx", "list")
    assert (r.status, r.err) == (0, "")
    lines = "".join(f"[•] {i:024x} | fn{i}\n" for i in range(20))
    assert r.out == ("👷 Obtaining information...\n\n📚 List of functions → [35]\n" + lines +
                     CLOSING)
    [get] = fx.platform.requests()
    expect_request(fx, get, "GET", "/v1/function/list?limit=20")


def test_list_of_real_functions(fx):
    ids = [create_function(fx, name=n) for n in ("alpha", "beta")]
    r = fx.run("fx", "list")
    assert r.out == ("👷 Obtaining information...\n\n📚 List of functions → [2]\n"
                     f"[•] {ids[0]} | alpha\n[•] {ids[1]} | beta\n" + CLOSING)


@pytest.mark.parametrize("reply", [
    None,  # the local platform's own empty list
    {"totalCount": 0, "results": [{"id": FUNCTION_ID, "name": "ghost"}]},
    "not json",
], ids=["real-empty", "zero-total-with-results", "undecodable"])
def test_empty_list_ends_with_its_hint(fx, reply):
    if reply is not None:
        fx.platform.script("GET", "/v1/function/list?limit=20", 200, reply)
    r = fx.run("fx", "list")
    assert r.status == 1
    assert r.out == "👷 Obtaining information...\n\n😕 No functions were found, please create one...\n"
    assert r.err == "👉 Use 'vxcli function init'\n"


@pytest.mark.parametrize("script,out_tail,err", [
    ({"drop": True}, BANG, TRY_AGAIN),
    ({"status": 500, "body": {"message": "NEEDS_UPGRADE"}},
     "\n😐 Ohh! → NEEDS_UPGRADE\n👉 Use 'vxcli update'\n", ""),
], ids=["no-reply", "refused"])
def test_list_failures(fx, script, out_tail, err):
    fx.platform.script("GET", "/v1/function/list?limit=20", **script)
    r = fx.run("fx", "list")
    assert (r.status, r.err) == (1, err)
    assert r.out == "👷 Obtaining information...\n" + out_tail


def test_list_renews_an_expiring_token(fx):
    expire_token(fx)
    create_function(fx, name="one")
    fx.platform.reset()
    r = fx.run("fx", "list")
    assert r.status == 0 and r.out.startswith("🔑 Obtaining accessToken...\n👷 Obtaining")
    renew, get = fx.platform.requests()
    assert renew["path"] == "/v1/auth/apiKey"
    expect_request(fx, get, "GET", "/v1/function/list?limit=20")  # with the fresh token


# --- the whole workflow --------------------------------------------------------------------------

def test_workflow_on_the_local_platform(fx):
    assert fx.run("fx", "init", "-n", "flow", "-l", "js", "-d", "first").status == 0
    folder = fx.cwd / "flow"
    function_id = record(folder)["id"]
    r = fx.run("fx", "edit", "-n", "flow2", "-d", "second", input="60\n", cwd=folder)
    assert r.status == 0, r.out
    r = fx.run("fx", "capabilities", "-t", "120", "-c", "1", "-m", "1024", "--sync", cwd=folder)
    assert r.status == 0, r.out
    on_platform = remote(fx, function_id)
    assert (on_platform["name"], on_platform["description"]) == ("flow2", "second")
    assert on_platform["capabilities"] == {"timeout": 120, "cpuCount": 1, "memSize": 1024,
                                           "networkLatency": 0, "privileged": True,
                                           "selfHosted": False, "sync": True}
    elsewhere = fx.cwd / "elsewhere"
    elsewhere.mkdir()
    assert fx.run("fx", "restore", "-i", function_id, cwd=elsewhere).status == 0
    restored = record(elsewhere / "flow2")
    assert restored["language"] == "js" and restored["capabilities"]["sync"] is False
    assert fx.run("fx", "sync", cwd=elsewhere / "flow2").status == 0
    assert record(elsewhere / "flow2")["capabilities"] == record(folder)["capabilities"]
    assert f"[•] {function_id} | flow2\n" in fx.run("fx", "list").out
