"""--json: one JSON document on standard output and nothing else, with a pipe and with a terminal;
failures keep standard output empty and tell why on standard error; nothing is asked."""
import base64
import json
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from empty_engine import EmptyEngine
from function_helpers import create_function, make_record, record, user_id, write_record
from hostile_peer import HostilePeer
from remote_helpers import api, deploy_function, write_function_file
from vx import BIN, Workspace

FID = "65f0a1b2c3d4e5f6a7b8c9d0"
TASK = "aaaaaaaaaaaaaaaaaaaaaaaa"
NODE = "3f2b8c1e-4d5a-4b6c-9d7e-8f9a0b1c2d3e"
FAR = "2099-01-01T00:00:00Z"


def document(result):
    """The one JSON document of a successful run: the whole of standard output, no colour."""
    assert result.status == 0, (result.out, result.err)
    assert "\x1b" not in result.out
    return json.loads(result.out)


def run(ws, form, *args):
    if form == "tty":
        return ws.run_tty(*args)
    return ws.run(*args)


# --- what each command's document holds --------------------------------------------------------
# Each case: the command line, a set-up run on the signed-in workspace before it (its return
# value goes to the check), and the check of the document.

def setup_nothing(ws):
    return None


def check_info(ws, doc, _):
    assert doc == {"id": user_id(ws), "email": doc["email"], "server": ws.platform.url}
    assert "@" in doc["email"]


def setup_empty_engine(ws):
    """An engine that runs nothing: the document is the empty list (with no engine at all, the
    command fails instead)."""
    ws.engine = EmptyEngine(Path(ws.env["TMPDIR"]) / "engine.sock")
    ws.env["DOCKER_HOST"] = ws.engine.host


def check_status(ws, doc, _):
    assert doc == {"totalCount": 0, "results": []}


def setup_two_functions(ws):
    return [create_function(ws, name="alpha"), create_function(ws, name="beta")]


def check_function_list(ws, doc, ids):
    assert doc["totalCount"] == 2
    assert doc["results"] == [{"id": ids[0], "name": "alpha"}, {"id": ids[1], "name": "beta"}]


def check_lang(ws, doc, _):
    assert doc["totalCount"] == 6 and set(doc) == {"totalCount", "results"}
    langs = doc["results"]
    # In the order the line form lists them.
    assert [entry["lang"] for entry in langs] == ["go", "py", "js", "cs", "rb", "rs"]
    go = next(entry for entry in langs if entry["lang"] == "go")
    assert go == {"lang": "go", "name": "GOLANG", "version": "1.24"}


def setup_local_record(ws):
    setup_empty_engine(ws)
    write_record(ws.cwd, make_record(FID, name="hello", owner=user_id(ws), timeout=25,
                                     cpuCount=2, sync=True))


def check_function_info(ws, doc, _):
    assert doc == {
        "id": FID, "name": "hello", "description": "d", "lang": "go", "owner": user_id(ws),
        "capabilities": {"timeout": 25, "cpuCount": 2, "memSize": 256, "networkLatency": 0,
                         "privileged": True, "selfHosted": False, "sync": True},
        "registered": True, "ownedBySignedInUser": True, "running": False}


def setup_tasks(ws):
    ws.platform.script("GET", f"/v1/task/list?functionId={FID}", 200, {
        "totalCount": 7,
        "results": [{"id": TASK, "issuedAt": "2026-03-01T12:30:00+02:00", "progress": 100},
                    {"id": "b" * 24, "issuedAt": "not a time", "progress": 5}]})


def check_tasks(ws, doc, _):
    assert doc == {"totalCount": 7, "results": [
        {"id": TASK, "issuedAt": "2026-03-01T10:30:00Z", "progress": 100},
        {"id": "b" * 24, "issuedAt": None, "progress": 5}]}


def setup_builds(ws):
    ws.platform.script("GET", f"/v1/build/list?functionId={FID}", 200, {
        "totalCount": 1,
        "results": [{"id": TASK, "status": "SUCCESS", "createdAt": "2026-03-01T23:59:59.5-01:00"}]})


def check_builds(ws, doc, _):
    assert doc == {"totalCount": 1, "results": [
        {"id": TASK, "status": "SUCCESS", "createdAt": "2026-03-02T00:59:59.5Z"}]}


def setup_metrics(ws):
    ws.platform.script("GET", f"/v1/function/{FID}/metrics", 200, {
        "todayTasks": 3, "pendingTasks": 0, "weekTasks": 12, "completedTasks": 9000000000})


def check_metrics(ws, doc, _):
    assert doc == {"todayTasks": 3, "pendingTasks": 0, "weekTasks": 12,
                   "completedTasks": 9000000000}


def setup_invoke(ws):
    write_function_file(ws.cwd, FID, 0)
    ws.platform.script("POST", f"/v1/task/{FID}", 201, {"id": TASK})
    ws.platform.script("GET", f"/v1/task/{TASK}/result", 502, "  {\"a\": \"é\"} \n")


def check_task_result(ws, doc, _):
    assert doc == {"id": TASK, "status": 502, "body": "  {\"a\": \"é\"} \n", "bodyBase64": None}


def setup_result(ws):
    ws.platform.script("GET", f"/v1/task/{TASK}/result", 200, "done")


def check_result(ws, doc, _):
    assert doc == {"id": TASK, "status": 200, "body": "done", "bodyBase64": None}


def check_init(ws, doc, _):
    rec_caps = {"timeout": 10, "cpuCount": 1, "memSize": 256, "networkLatency": 0,
                "privileged": True, "selfHosted": False, "sync": False}
    assert doc["name"] == "made" and doc["lang"] == "py" and doc["description"] == "by json"
    assert doc["capabilities"] == rec_caps and doc["registered"] is True
    assert doc["owner"] == user_id(ws) and doc["folder"] == str(ws.cwd / "made")
    status, remote = api(ws.platform, "GET", f"/v1/function/{doc['id']}")
    assert status == 200 and remote["name"] == "made"
    assert (ws.cwd / "made" / ".vxfunction").exists()


def setup_deployed(ws):
    return deploy_function(ws.platform, name="kept", lang="js")


def check_restore(ws, doc, function_id):
    assert (doc["id"], doc["name"], doc["lang"], doc["registered"]) == (function_id, "kept", "js",
                                                                        True)
    assert doc["folder"] == str(ws.cwd / "kept")
    assert (ws.cwd / "kept" / ".vxfunction").exists()


def setup_endpoints(ws):
    ws.platform.script("GET", f"/v1/endpoint/{FID}/list", 200,
                       {"totalCount": 1, "results": [{"id": TASK}]})


def check_endpoints(ws, doc, _):
    assert doc == {"totalCount": 1,
                   "results": [{"id": TASK, "url": f"{ws.platform.url}/vx/{TASK}"}]}


def check_public(ws, doc, function_id):
    assert doc["functionId"] == function_id
    assert doc["url"] == f"{ws.platform.url}/vx/{doc['id']}"
    assert len(doc["id"]) == 24


def setup_nodes(ws):
    ws.platform.script("GET", "/v1/node/list?limit=20", 200, {"totalCount": 2, "results": [
        {"hash": NODE, "available": True, "description": "desk"},
        {"hash": "0" + NODE[1:], "available": False}]})


def check_nodes(ws, doc, _):
    assert doc == {"totalCount": 2, "results": [
        {"hash": NODE, "available": True, "description": "desk"},
        {"hash": "0" + NODE[1:], "available": False, "description": ""}]}


def check_node_add(ws, doc, _):
    assert doc == {"hash": NODE, "description": "rack"}
    (assign,) = [r for r in ws.platform.requests() if r["method"] == "POST"]
    assert assign["path"] == f"/v1/node/{NODE}"


def setup_signed_out(ws):
    assert ws.run("logout", "-q").status == 0
    return ws.platform.api_key


def check_login(ws, doc, _):
    check_info(ws, doc, _)
    assert "    token: " in ws.config_text() and "token: \"\"" not in ws.config_text()


def check_logout(ws, doc, _):
    assert doc == {"signedIn": False}
    assert ws.run("info").status == 1


def check_env(ws, doc, _):
    assert doc == {"server": "http://127.0.0.1:3100", "registry": "127.0.0.1:3100"}
    assert "\nserver: http://127.0.0.1:3100\n" in ws.config_text()


def check_update(ws, doc, _):
    from test_account import settings_value
    assert doc["latest"] == "99.12.31" and doc["updateOffered"] is True
    assert doc["website"] == settings_value("VX_WEBSITE_URL")
    assert re.fullmatch(r"\d\d\.\d\d\.\d\d", doc["version"])


def check_stop(ws, doc, _):
    # No engine is reachable in these tests: nothing was running.
    assert doc == {"container": f"vx-{FID}-hello-go", "stopped": False}


def setup_deployed_here(ws):
    function_id = deploy_function(ws.platform, name="here", lang="go")
    write_record(ws.cwd, make_record(function_id, name="here", owner=user_id(ws)))
    return function_id


def gone_from_the_platform(ws, function_id):
    status, _ = api(ws.platform, "GET", f"/v1/function/{function_id}")
    return status == 404


def check_delete_by_id(ws, doc, function_id):
    assert doc == {"id": function_id, "recordRemoved": False, "folderRemoved": False}
    assert gone_from_the_platform(ws, function_id)


def check_delete_here(ws, doc, function_id):
    assert doc == {"id": function_id, "recordRemoved": True, "folderRemoved": False}
    assert gone_from_the_platform(ws, function_id)
    assert not (ws.cwd / ".vxfunction").exists()


def check_edit(ws, doc, function_id):
    assert (doc["id"], doc["name"], doc["description"]) == (function_id, "renamed", "edited")
    assert doc["capabilities"]["timeout"] == 30
    _, remote = api(ws.platform, "GET", f"/v1/function/{function_id}")
    assert (remote["name"], remote["description"]) == ("renamed", "edited")
    assert record(ws.cwd)["name"] == "renamed"


def check_capabilities(ws, doc, function_id):
    assert doc == {"id": function_id, "recordSaved": False, "capabilities": {
        "timeout": 30, "cpuCount": 2, "memSize": 512, "privileged": True, "selfHosted": False,
        "sync": False}}
    _, remote = api(ws.platform, "GET", f"/v1/function/{function_id}")
    assert (remote["capabilities"]["cpuCount"], remote["capabilities"]["memSize"]) == (2, 512)


def check_sync(ws, doc, function_id):
    _, remote = api(ws.platform, "GET", f"/v1/function/{function_id}")
    assert (doc["id"], doc["name"], doc["lang"]) == (function_id, remote["name"], "go")
    assert doc["capabilities"]["timeout"] == remote["capabilities"]["timeout"]
    assert record(ws.cwd)["name"] == remote["name"]


def setup_endpoint(ws):
    function_id = deploy_function(ws.platform, name="open")
    _, created = api(ws.platform, "POST", f"/v1/endpoint/{function_id}", expect=201)
    return created["id"]


def check_public_delete(ws, doc, endpoint):
    assert doc == {"id": endpoint, "deleted": True}
    (delete,) = [r for r in ws.platform.requests() if r["method"] == "DELETE"]
    assert delete["path"] == f"/v1/endpoint/{endpoint}"


def setup_node_delete(ws):
    ws.platform.script("DELETE", f"/v1/node/{NODE}", 204, b"")


def check_node_delete(ws, doc, _):
    assert doc == {"hash": NODE, "deleted": True}
    (delete,) = [r for r in ws.platform.requests() if r["method"] == "DELETE"]
    assert delete["path"] == f"/v1/node/{NODE}"


CASES = {
    "info": (["info"], setup_nothing, check_info),
    "status": (["status"], setup_empty_engine, check_status),
    "function list": (["function", "list"], setup_two_functions, check_function_list),
    "function lang": (["function", "lang"], setup_nothing, check_lang),
    "function info": (["function", "info"], setup_local_record, check_function_info),
    "function tasks": (["function", "tasks", "-i", FID], setup_tasks, check_tasks),
    "function builds": (["function", "builds", "-i", FID], setup_builds, check_builds),
    "function metrics": (["function", "metrics", "-i", FID], setup_metrics, check_metrics),
    "function invoke": (["function", "invoke", "-b", "{}", "--no-query"], setup_invoke,
                        check_task_result),
    "function result": (["function", "result", "-i", TASK], setup_result, check_result),
    "function init": (["function", "init", "-n", "made", "-l", "py", "-d", "by json"],
                      setup_nothing, check_init),
    "function restore": (["function", "restore"], setup_deployed, check_restore),
    "function public": (["function", "public", "--yes"], setup_deployed, check_public),
    "function public list": (["function", "public", "list", "-i", FID], setup_endpoints,
                             check_endpoints),
    "node list": (["node", "list"], setup_nodes, check_nodes),
    "node add": (["node", "add", "--external", "--id", NODE, "-d", "rack"], setup_nothing,
                 check_node_add),
    "login": (["login", "-k"], setup_signed_out, check_login),
    "logout": (["logout", "--yes"], setup_nothing, check_logout),
    "logout quietly": (["logout", "-q"], setup_nothing, check_logout),
    "env": (["env", "-n", "locally"], setup_nothing, check_env),
    "update": (["update", "--version", "99.12.31"], setup_nothing, check_update),
    "function stop": (["function", "stop"], setup_local_record, check_stop),
    "function delete": (["function", "delete", "--yes", "-i"], setup_deployed,
                        check_delete_by_id),
    "function delete here": (["function", "delete", "-y"], setup_deployed_here,
                             check_delete_here),
    "function edit": (["function", "edit", "-n", "renamed", "-d", "edited", "-t", "30"],
                      setup_deployed_here, check_edit),
    "function capabilities": (["function", "capabilities", "-t", "30", "-c", "2", "-m", "512",
                               "-i"], setup_deployed, check_capabilities),
    "function sync": (["function", "sync"], setup_deployed_here, check_sync),
    "function public delete": (["function", "public", "delete", "-i"], setup_endpoint,
                               check_public_delete),
    "node delete": (["node", "delete", "--yes", "-i", NODE], setup_node_delete,
                    check_node_delete),
}

# Commands that work signed out too.
WITHOUT_SESSION = {"login", "logout quietly", "env", "update"}


def args_for(name, args, ready):
    # Commands that take the function (or the key) from the set-up get it here.
    if name in ("function restore", "function public"):
        return [*args, "-i", ready]
    if args[-1] in ("-i", "-k"):
        return [*args, ready]
    return args


@pytest.mark.parametrize("form", ["pipe", "tty"])
@pytest.mark.parametrize("name", list(CASES))
def test_one_document_with_its_fields(signed_in, name, form):
    args, setup, check = CASES[name]
    ready = setup(signed_in)
    r = run(signed_in, form, *args_for(name, args, ready), "--json")
    if form == "tty":
        r.out = r.out.replace("\r\n", "\n")
    check(signed_in, document(r), ready)
    assert r.err == ""
    assert r.out.count("\n") == 1 and r.out.endswith("}\n")


# --- failures ----------------------------------------------------------------------------------

SIGNED_OUT = "👷 Validating config...\n\n😐 NEEDS_LOGIN → you must be authenticated!\n"


@pytest.mark.parametrize("form", ["pipe", "tty"])
@pytest.mark.parametrize("name", [name for name in CASES if name not in WITHOUT_SESSION])
def test_signed_out_leaves_standard_output_empty(pws, name, form):
    args, _, _ = CASES[name]
    write_function_file(pws.cwd, FID, 0)  # commands that read the record first get that far
    r = run(pws, form, *args_for(name, args, FID), "--json")
    assert (r.status, r.out) == (1, "")
    assert r.err.startswith(SIGNED_OUT)


@pytest.mark.parametrize("args, path, reply, err", [
    (["function", "list"], "/v1/function/list?limit=20", (500, {"message": "BOOM"}),
     "👷 Obtaining information...\n\n😐 Ohh! → BOOM\n"),
    (["function", "metrics", "-i", FID], f"/v1/function/{FID}/metrics",
     (404, {"message": "NOT_FOUND"}), "\n😐 Ohh! → NOT_FOUND\n👉 No info was found, verify ID!\n"),
    (["node", "list"], "/v1/node/list?limit=20", None,
     "🤖 Unable to connect with server!\n😕 Try again in a few minutes...\n"),
])
def test_a_failed_request_tells_on_standard_error_only(signed_in, args, path, reply, err):
    if reply is None:
        signed_in.platform.script("GET", path, drop=True, times=2)
    else:
        signed_in.platform.script("GET", path, reply[0], reply[1])
    r = signed_in.run(*args, "--json")
    assert (r.status, r.out) == (1, "")
    assert err in r.err


@pytest.mark.parametrize("args, flag", [
    (["function", "invoke", "--no-query"], "body"),
    (["function", "invoke", "-b", "{}"], "query"),
    (["function", "result"], "id"),
    (["function", "init", "-l", "go", "-d", "x"], "name"),
    (["function", "init", "-n", "made", "-d", "x"], "lang"),
    (["function", "public", "-i", FID], "yes"),
    (["node", "add", "-d", "x"], "ip"),
    (["function", "delete", "-i", FID], "yes"),
    (["function", "delete"], "yes"),
    (["node", "delete", "-i", NODE], "yes"),
    (["node", "delete"], "hash"),
    (["logout"], "yes"),
    (["function", "edit", "-n", "a", "-d", "b"], "timeout"),
    (["function", "edit", "-d", "b", "-t", "30"], "name"),
    (["function", "capabilities", "-c", "1", "-m", "256"], "timeout"),
    (["function", "public", "delete"], "id"),
])
def test_nothing_is_asked(signed_in, args, flag):
    write_function_file(signed_in.cwd, FID, 0)
    # Typed answers would be taken without --json; here they must not be read.
    r = signed_in.run(*args, "--json", input="y\n{}\nx\n")
    assert (r.status, r.out) == (1, "")
    assert r.err.endswith(f"🚩 Nothing is asked with --json: give --{flag}\n")
    assert "→ " not in r.err.splitlines()[-1]
    assert [q for q in signed_in.platform.requests() if q["method"] != "GET"] == []
    assert (signed_in.cwd / ".vxfunction").exists()
    assert signed_in.run("info").status == 0  # still signed in


def test_a_key_is_not_asked_for_either(pws):
    r = pws.run("login", "--json", input=pws.platform.api_key + "\n")
    assert (r.status, r.out) == (1, "")
    assert r.err.endswith("🚩 Nothing is asked with --json: give --key\n")
    assert pws.platform.requests() == []


@pytest.mark.parametrize("args", [["--logs"], ["--watch"], ["-l", "--watch"]])
def test_start_refuses_to_follow_in_one_document(signed_in, args):
    write_function_file(signed_in.cwd, FID, 0)
    r = signed_in.run("function", "start", *args, "--json")
    assert (r.status, r.out) == (1, "")
    assert r.err == "🚩 --json prints one document: it cannot follow --logs or --watch\n"


def test_an_empty_list_is_a_document_not_a_failure(signed_in):
    r = signed_in.run("function", "list", "--json")
    assert document(r) == {"totalCount": 0, "results": []}
    r = signed_in.run("function", "list")
    assert r.status == 1 and "No functions were found" in r.out


# --- task bodies -------------------------------------------------------------------------------

@pytest.fixture
def peer():
    p = HostilePeer()
    yield p
    p.close()


@pytest.mark.parametrize("body, text, b64", [
    (b"plain", "plain", None),
    (b"", "", None),
    (b"caf\xc3\xa9 \x00 \x1b[1m", "café \x00 \x1b[1m", None),
    (b"\xff\xfe\x00binary", None, base64.b64encode(b"\xff\xfe\x00binary").decode()),
    (b"cut \xc3", None, base64.b64encode(b"cut \xc3").decode()),
    ("del \x7f csi \u009b31m nel \u0085 \u009f".encode(), "del \x7f csi \u009b31m nel \u0085 \u009f",
     None),
    ("exe.\u202etxt \u202a\u2066\u2069 \u2028\u2029 \u2027\u202f".encode(),
     "exe.\u202etxt \u202a\u2066\u2069 \u2028\u2029 \u2027\u202f", None),
])
def test_task_body_is_lossless(tmp_path, peer, body, text, b64):
    ws = Workspace(tmp_path, env={"VX_API_URL": peer.url})
    ws.write_config(f"user:\n    id: u1\n    apiKey: {NODE}\n    email: a@b.test\n"
                    f"access_token:\n    token: t\n    expiry: {FAR}\nserver: {peer.url}\n")
    peer.reply(f"/v1/task/{TASK}/result", body, status=200)
    r = ws.run("function", "result", "-i", TASK, "--json")
    doc = document(r)
    assert doc == {"id": TASK, "status": 200, "body": text, "bodyBase64": b64}
    # Every control character and every character that reorders a line is an escape.
    shown = r.out
    assert not re.search("[\x00-\x1f\x7f-\x9f\u2028-\u202e\u2066-\u2069]", shown[:-1]), shown
    # Their neighbours U+2027 and U+202F are ordinary text and stay as they are.
    kept = [ch for ch in "\u2027\u202f" if ch in (text or "")]
    assert all(ch in shown for ch in kept)
    decoded = text.encode() if text is not None else base64.b64decode(b64)
    assert decoded == body


def test_default_output_is_unchanged_beside_json(signed_in):
    """The same command without --json still prints its lines on standard output."""
    setup_metrics(signed_in)
    r = signed_in.run("function", "metrics", "-i", FID)
    assert (r.status, r.err) == (0, "")
    assert r.out.startswith("👷 Validating inputs...\n🔖 ID → ")
    assert "[•] CompletedTasks → 9000000000\n" in r.out


# --- the pipelines README.md shows -------------------------------------------------------------

def readme_pipelines():
    readme = (Path(__file__).resolve().parents[2] / "README.md").read_text()
    section = readme.split("## Scripting\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```sh\n(.*?)```", section, re.S)


@pytest.fixture
def on_path(signed_in, tmp_path):
    """`vxcli` on PATH as the built program, the way a script finds it."""
    folder = tmp_path / "bin"
    folder.mkdir()
    (folder / "vxcli").symlink_to(BIN)
    signed_in.env["PATH"] = f"{folder}:{signed_in.env['PATH']}"
    return signed_in


def run_script(ws, script, **variables):
    env = dict(ws.env, **variables)
    return subprocess.run(["bash", "-o", "pipefail", "-c", script], capture_output=True,
                          env=env, cwd=ws.cwd, timeout=60, text=True)


@pytest.mark.skipif(shutil.which("jq") is None, reason="jq is not installed")
def test_readme_pipelines_run_as_shown(on_path):
    invoke, dashboard = readme_pipelines()
    p = on_path.platform
    function_id = deploy_function(p, name="greeter")
    p.script("POST", f"/v1/task/{function_id}", 201, {"id": TASK})
    p.script("GET", f"/v1/task/{TASK}/result", 200, "Hello Ada")
    r = run_script(on_path, invoke, FUNCTION=function_id)
    assert (r.returncode, r.stdout) == (0, "Hello Ada\n"), r.stderr
    # A failed task fails the pipeline.
    p.script("POST", f"/v1/task/{function_id}", 201, {"id": TASK})
    p.script("GET", f"/v1/task/{TASK}/result", 500, "oops")
    r = run_script(on_path, invoke, FUNCTION=function_id)
    assert r.returncode != 0 and "task failed with 500" in r.stderr

    other = create_function(on_path, name="quiet")
    p.script("GET", f"/v1/task/list?functionId={function_id}", 200, {"totalCount": 1, "results": [
        {"id": TASK, "issuedAt": "2026-03-01T12:30:00+02:00", "progress": 40}]})
    r = run_script(on_path, dashboard)
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == f"{function_id}\t{TASK}\t2026-03-01T10:30:00Z\t40\n"
    assert other not in r.stdout
