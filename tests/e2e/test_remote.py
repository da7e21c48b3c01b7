"""function invoke, result, tasks, builds and metrics against the local platform."""
import pytest

from remote_helpers import (NO_FUNCTION_FILE, TRY_AGAIN, api, api_headers, assert_renewed_first,
                            deploy_function, renewing, write_function_file)  # noqa: F401

FID = "65f0a1b2c3d4e5f6a7b8c9d0"
TASK = "aaaaaaaaaaaaaaaaaaaaaaaa"
RESULT_PATH = f"/v1/task/{TASK}/result"
GIVE_UP = "😕 We couldn't get result, try again in a few seconds!"


def result_polls(platform):
    return [r for r in platform.requests() if r["path"] == RESULT_PATH]


# --- invoke: what is sent ----------------------------------------------------------------------

@pytest.mark.parametrize("flags, path, body", [
    (["--no-body", "--no-query"], f"/v1/task/{FID}", b""),
    (["-b", '{"z":1,"a":"<b>"}', "-q", "a=1"], f"/v1/task/{FID}?a=1",
     b'{"a":"\\u003cb\\u003e","z":1}'),
    # The query is decoded when it is checked and encoded again for the request line, so the
    # platform reads the same query: spaces, "#", "+", "%" and other bytes stay data.
    (["--no-body", "-q", "q=hello+world&tag=%23x&u=%C3%A9&p=1%2B1&pc=100%25"],
     f"/v1/task/{FID}?q=hello%20world&tag=%23x&u=%C3%A9&p=1%2B1&pc=100%25", b""),
    (["--no-body", "-q", "k=a/b?c:d@e!$'()*,;="], f"/v1/task/{FID}?k=a/b?c:d@e!$'()*,;=", b""),
])
def test_invoke_sends_the_task(signed_in, flags, path, body):
    p = signed_in.platform
    write_function_file(signed_in.cwd, FID, 0)
    p.script("POST", f"/v1/task/{FID}", 201, {"id": TASK})
    p.script("GET", RESULT_PATH, 200, "done")
    r = signed_in.run("function", "invoke", *flags)
    assert r.status == 0, (r.out, r.err)
    create = p.requests()[0]
    assert (create["method"], create["path"], create["body"]) == ("POST", path, body)
    assert api_headers(create) == ["Authorization", "Content-Type", "X-Powered-By"]
    assert dict((n.lower(), v) for n, v in create["headers"])["content-type"] == "application/json"
    assert r.out.endswith(f"⌚ Timeout → 0\n🚀 Invoking function...\n📌 ID: {TASK}\n"
                          f"📻 Waiting for task to output...\n🧾 200 → done\n")


def test_invoke_output_in_full(signed_in):
    p = signed_in.platform
    write_function_file(signed_in.cwd, FID, 0)
    p.script("POST", f"/v1/task/{FID}?a=1", 201, {"id": TASK})
    p.script("GET", RESULT_PATH, 200, "  spaced {json} \n")
    r = signed_in.run("function", "invoke", "-b", "{}", "-q", "a=1")
    assert (r.status, r.err) == (0, "")
    assert r.out == ("👷 Validating inputs...\n📄 Obtaining local information...\n"
                     "📚 Body → {}\n🔍 Query → a=1\n⌚ Timeout → 0\n🚀 Invoking function...\n"
                     f"📌 ID: {TASK}\n📻 Waiting for task to output...\n"
                     "🧾 200 →   spaced {json} \n\n")


def test_invoke_prompts_for_body_and_query(signed_in):
    p = signed_in.platform
    write_function_file(signed_in.cwd, FID, 0)
    p.script("POST", f"/v1/task/{FID}?x=a%20b", 201, {"id": TASK})
    p.script("GET", RESULT_PATH, 200, "ok")
    r = signed_in.run("function", "invoke", input='{"b":2,"a":1}\nx=a+b\n')
    assert r.status == 0, (r.out, r.err)
    assert "📚 Body → 🔍 Query → ⌚ Timeout → 0\n" in r.out
    create = p.requests()[0]
    assert create["path"] == f"/v1/task/{FID}?x=a%20b"
    assert create["body"] == b'{"a":1,"b":2}'


@pytest.mark.parametrize("query", ["a=%0A", "a=%7F", "a=%09"])
def test_invoke_refuses_a_query_with_control_characters(signed_in, query):
    write_function_file(signed_in.cwd, FID, 0)
    r = signed_in.run("function", "invoke", "--no-body", "-q", query)
    assert r.status == 1
    assert r.err == "🤖 The query holds characters that cannot be sent in a request\n"
    assert signed_in.platform.requests() == []


@pytest.mark.parametrize("flags, error", [
    (["-b", "[1]", "--no-query"], "INVALID_BODY → body entered is invalid!"),
    (["--no-body", "-q", "a=%zz"], "INVALID_QUERY → query entered is invalid!"),
])
def test_invoke_starts_nothing_on_bad_input(signed_in, flags, error):
    write_function_file(signed_in.cwd, FID, 0)
    r = signed_in.run("function", "invoke", *flags)
    assert r.status == 1 and f"\n😐 {error}\n" in r.out
    assert signed_in.platform.requests() == []


def test_invoke_outside_a_function_folder(signed_in):
    r = signed_in.run("function", "invoke", "--no-body", "--no-query")
    assert r.status == 1
    assert r.out == "👷 Validating inputs...\n📄 Obtaining local information...\n"
    assert r.err == NO_FUNCTION_FILE + "\n"


def test_invoke_with_id_waits_by_the_platforms_time_limit(signed_in):
    p = signed_in.platform
    fid = deploy_function(p, timeout=10)
    api(p, "PUT", f"/v1/function/{fid}/capabilities",
        {"timeout": 12, "cpuCount": 1, "memSize": 256, "privileged": False, "selfHosted": False,
         "sync": False}, expect=204)
    write_function_file(signed_in.cwd, FID, 30)  # another function: must not be read
    p.reset()
    r = signed_in.run("function", "invoke", "-i", fid, "-b", "{}", "--no-query")
    assert r.status == 0, (r.out, r.err)
    task = r.out.split("📌 ID: ", 1)[1].split("\n", 1)[0]
    assert r.out == (f"👷 Validating inputs...\n🔖 ID → {fid}\n📚 Body → {{}}\n🔍 Query → \n"
                     f"⌚ Timeout → 12\n🚀 Invoking function...\n📌 ID: {task}\n"
                     f"📻 Waiting for task to output...\n🧾 200 → {{}}\n")
    got = [(q["method"], q["path"]) for q in p.requests()]
    assert got == [("GET", f"/v1/function/{fid}/capabilities"), ("POST", f"/v1/task/{fid}"),
                   ("GET", f"/v1/task/{task}/result"), ("GET", f"/v1/task/{task}/result")]
    polls = p.requests()[2:]
    # The platform answers the first poll with 404; the pause after it is a fifth of 12 s.
    assert polls[1]["time_ns"] - polls[0]["time_ns"] >= 12 * 10**9 // 5


def test_invoke_without_id_waits_by_the_stored_time_limit(signed_in):
    p = signed_in.platform
    fid = deploy_function(p, lang="py", timeout=20)
    write_function_file(signed_in.cwd, fid, 2)
    p.reset()
    r = signed_in.run("function", "invoke", "--no-body", "--no-query")
    assert r.status == 0, (r.out, r.err)
    assert "⌚ Timeout → 2\n" in r.out and r.out.endswith("🧾 200 → Hello from Python by Vexa!\n")
    paths = [q["path"] for q in p.requests()]
    assert not any(path.endswith("/capabilities") for path in paths)
    polls = p.requests()[1:]
    gap = polls[1]["time_ns"] - polls[0]["time_ns"]
    assert 2 * 10**9 // 5 <= gap < 2 * 10**9 // 5 + 250 * 10**6


# --- waiting for output --------------------------------------------------------------------------

@pytest.mark.parametrize("replies, status, tail", [
    ([(404, None, False, 5), (200, "OK", False, 1)], 0, "🧾 200 → OK\n"),
    ([(202, '{"state":"queued"}', False, 1)], 0, '🧾 202 → {"state":"queued"}\n'),
    ([(500, '{"message":"NOT_FOUND"}', False, 1)], 0, '🧾 500 → {"message":"NOT_FOUND"}\n'),
    ([(404, None, False, 2), (0, None, True, 1), (201, "", False, 1)], 0, "🧾 201 → \n"),
    ([(404, None, False, 6)], 1, None),
    ([(404, None, False, 5), (0, None, True, 1)], 1, None),
    ([(0, None, True, 6)], 1, None),
])
def test_output_is_retried_on_404_and_no_reply(signed_in, replies, status, tail):
    p = signed_in.platform
    write_function_file(signed_in.cwd, FID, 0)  # no pauses
    p.script("POST", f"/v1/task/{FID}", 201, {"id": TASK})
    for code, body, drop, times in replies:
        p.script("GET", RESULT_PATH, code or 200, body, drop=drop, times=times)
    r = signed_in.run("function", "invoke", "--no-body", "--no-query")
    attempts = sum(times for *_, times in replies)
    assert len(result_polls(p)) == min(attempts, 6)
    assert r.status == status
    if status == 0:
        assert r.out.endswith("📻 Waiting for task to output...\n" + tail) and r.err == ""
    else:
        assert r.out.endswith("📻 Waiting for task to output...\n")
        assert r.err == GIVE_UP + "\n"


def test_result_paces_its_polls_by_one_second(signed_in):
    p = signed_in.platform
    p.script("GET", RESULT_PATH, 404, {"message": "NOT_FOUND"}, times=5)
    p.script("GET", RESULT_PATH, 200, "late")
    r = signed_in.run("function", "result", "-i", TASK)
    assert (r.status, r.err) == (0, "")
    assert r.out == (f"👷 Validating inputs...\n🔖 ID → {TASK}\n"
                     "📻 Waiting for task to output...\n🧾 200 → late\n")
    times = [q["time_ns"] for q in result_polls(p)]
    assert len(times) == 6
    for k, (before, after) in enumerate(zip(times, times[1:]), start=1):
        pause = 10**9 // (6 - k)
        assert pause <= after - before < pause + 250 * 10**6, (k, after - before)


def test_result_asks_for_the_task(signed_in):
    p = signed_in.platform
    p.script("GET", RESULT_PATH, 200, "here")
    r = signed_in.run("function", "result", input=TASK + "\n")
    assert r.status == 0, (r.out, r.err)
    assert r.out == ("👷 Validating inputs...\n🔖 ID → 📻 Waiting for task to output...\n"
                     "🧾 200 → here\n")


def test_result_with_an_empty_answer(signed_in):
    r = signed_in.run("function", "result", input="\n")
    assert r.status == 1
    assert "\n😐 INVALID_ID → you must supply ID of fx!\n" in r.out
    assert signed_in.platform.requests() == []


# --- tasks, builds, metrics ----------------------------------------------------------------------

STAMPS = [
    ("2024-05-03T14:22:10.123Z", {"Asia/Kolkata": "03/05 19:52", "America/New_York": "03/05 10:22"}),
    ("2024-12-31T23:59:59.999999999-05:00",
     {"Asia/Kolkata": "01/01 10:29", "America/New_York": "31/12 23:59"}),
    ("2024-01-15T08:05:00+02:00", {"Asia/Kolkata": "15/01 11:35", "America/New_York": "15/01 01:05"}),
]


@pytest.mark.parametrize("tz", ["Asia/Kolkata", "America/New_York"])
def test_tasks_in_the_local_zone(signed_in, tz):
    p = signed_in.platform
    results = [{"id": f"{i:024x}", "issuedAt": stamp, "progress": 25 * i}
               for i, (stamp, _) in enumerate(STAMPS)]
    p.script("GET", f"/v1/task/list?functionId={FID}", 200, {"totalCount": 7, "results": results})
    r = signed_in.run("function", "tasks", "-i", FID, env={"TZ": tz})
    assert (r.status, r.err) == (0, "")
    lines = [f"[•] {local[tz]} | {i:024x} → {25 * i} %" for i, (_, local) in enumerate(STAMPS)]
    assert r.out == (f"👷 Validating inputs...\n🔖 ID → {FID}\n🔍 Obtaining information...\n"
                     "\n📚 List of tasks → [7]\n" + "\n".join(lines) + "\n")


@pytest.mark.parametrize("tz", ["Asia/Kolkata", "America/New_York"])
def test_builds_in_the_local_zone(signed_in, tz):
    p = signed_in.platform
    results = [{"id": f"{i:024x}", "status": "SUCCESS", "createdAt": stamp}
               for i, (stamp, _) in enumerate(STAMPS)]
    p.script("GET", f"/v1/build/list?functionId={FID}", 200, {"totalCount": 3, "results": results})
    r = signed_in.run("function", "builds", "-i", FID, env={"TZ": tz})
    assert (r.status, r.err) == (0, "")
    lines = [f"[•] {local[tz]} | {i:024x} → SUCCESS" for i, (_, local) in enumerate(STAMPS)]
    assert r.out.endswith("\n📚 List of builds → [3]\n" + "\n".join(lines) + "\n")


def test_unreadable_stamps_print_the_zero_time(signed_in):
    p = signed_in.platform
    p.script("GET", f"/v1/task/list?functionId={FID}", 200,
             {"totalCount": 2, "results": [{"id": "a", "issuedAt": "yesterday", "progress": 5},
                                           {"id": "b"}]})
    r = signed_in.run("function", "tasks", "-i", FID, env={"TZ": "UTC"})
    assert r.out.endswith("\n📚 List of tasks → [2]\n[•] 01/01 00:00 | a → 5 %\n"
                          "[•] 01/01 00:00 | b → 0 %\n")


ESC = "\x1b["


def test_build_status_colours(signed_in):
    p = signed_in.platform
    statuses = ["SUCCESS", "IN_PROGRESS", "FAILED", "QUEUED", "success"]
    results = [{"id": s.lower(), "status": s, "createdAt": "2024-05-03T14:22:10Z"}
               for s in statuses]
    p.script("GET", f"/v1/build/list?functionId={FID}", 200, {"totalCount": 5, "results": results})
    r = signed_in.run_tty("function", "builds", "-i", FID, env={"TZ": "UTC"})
    assert r.status == 0, (r.out, r.err)
    lines = r.out.replace("\r\n", "\n").split("\n")
    colour = {"SUCCESS": 92, "IN_PROGRESS": 93, "FAILED": 91, "QUEUED": 96, "success": 96}
    for status in statuses:
        painted = (f"{ESC}1m{ESC}{colour[status]}m{status}{ESC}0m{ESC}1m{ESC}0m")
        assert (f"[•] 03/05 14:22 | {ESC}1m{status.lower()}{ESC}0m → {painted}") in lines


def test_task_progress_is_blue(signed_in):
    p = signed_in.platform
    p.script("GET", f"/v1/task/list?functionId={FID}", 200,
             {"totalCount": 1, "results": [{"id": "t1", "issuedAt": "2024-05-03T14:22:10Z",
                                            "progress": 60}]})
    r = signed_in.run_tty("function", "tasks", "-i", FID, env={"TZ": "UTC"})
    assert f"[•] 03/05 14:22 | {ESC}1mt1{ESC}0m → {ESC}94m60{ESC}0m %\r\n" in r.out


@pytest.mark.parametrize("command, path, line, hint", [
    ("tasks", f"/v1/task/list?functionId={FID}", "😕 No tasks were found, please create one...",
     "👉 Use 'vxcli function invoke'"),
    ("builds", f"/v1/build/list?functionId={FID}", "😕 No builds were found, please create one...",
     "👉 Use 'vxcli function deploy'"),
])
def test_empty_lists(signed_in, command, path, line, hint):
    signed_in.platform.script("GET", path, 200, {"totalCount": 0, "results": [{"id": "x"}]})
    write_function_file(signed_in.cwd, FID, 10)
    r = signed_in.run("function", command)
    assert r.status == 1
    assert r.out == f"👷 Validating inputs...\n🔍 Obtaining information...\n\n{line}\n"
    assert r.err == hint + "\n"


def test_real_lists_after_an_invocation(signed_in):
    p = signed_in.platform
    fid = deploy_function(p, lang="rb")
    write_function_file(signed_in.cwd, fid, 0)
    r = signed_in.run("function", "invoke", "--no-body", "--no-query")
    assert r.status == 0 and r.out.endswith("🧾 200 → Hello from Ruby by Vexa!\n"), (r.out, r.err)
    r = signed_in.run("function", "tasks")
    assert r.status == 0, (r.out, r.err)
    assert "\n📚 List of tasks → [1]\n[•] " in r.out
    r = signed_in.run("function", "builds")
    assert r.status == 0 and r.out.rstrip("\n").endswith(" → SUCCESS")
    r = signed_in.run("function", "metrics")
    assert r.status == 0 and "[•] TodayTasks → 1\n" in r.out


def test_metrics_order_and_closing(signed_in):
    p = signed_in.platform
    p.script("GET", f"/v1/function/{FID}/metrics", 200,
             {"completedTasks": 4, "weekTasks": 3, "pendingTasks": 2, "todayTasks": 1})
    write_function_file(signed_in.cwd, FID, 10)
    r = signed_in.run("function", "metrics")
    assert (r.status, r.err) == (0, "")
    head, tweet = r.out.rsplit("\n📝 Tweet it to ", 1)
    assert head == ("👷 Validating inputs...\n🔍 Obtaining information...\n"
                    "[•] TodayTasks → 1\n[•] PendingTasks → 2\n[•] WeekTasks → 3\n"
                    "[•] CompletedTasks → 4\n\n😉 Need any other information?")
    assert tweet.startswith("@") and tweet.endswith("\n")


@pytest.mark.parametrize("command", ["tasks", "builds", "metrics"])
def test_listings_need_a_function(signed_in, command):
    r = signed_in.run("function", command)
    assert r.status == 1
    assert (r.out, r.err) == ("👷 Validating inputs...\n", NO_FUNCTION_FILE + "\n")


@pytest.mark.parametrize("command, method, path", [
    (["invoke", "--no-body", "--no-query"], "POST", f"/v1/task/{FID}"),
    (["tasks"], "GET", f"/v1/task/list?functionId={FID}"),
    (["builds"], "GET", f"/v1/build/list?functionId={FID}"),
    (["metrics"], "GET", f"/v1/function/{FID}/metrics"),
])
def test_no_reply_from_the_platform(signed_in, command, method, path):
    write_function_file(signed_in.cwd, FID, 10)
    signed_in.platform.script(method, path, drop=True)
    r = signed_in.run("function", *command)
    assert r.status == 1
    assert r.out.endswith("\n🤖 Unable to connect with server!\n") and r.err == TRY_AGAIN + "\n"


@pytest.mark.parametrize("command, path", [
    (["tasks", "-i", FID], f"/v1/task/list?functionId={FID}"),
    (["metrics", "-i", FID], f"/v1/function/{FID}/metrics"),
    (["invoke", "-i", FID, "--no-body", "--no-query"], f"/v1/function/{FID}/capabilities"),
])
def test_platform_errors(signed_in, command, path):
    signed_in.platform.script("GET", path, 404, {"message": "NOT_FOUND"})
    r = signed_in.run("function", *command)
    assert r.status == 1
    assert r.out.endswith("\n😐 Ohh! → NOT_FOUND\n👉 No info was found, verify ID!\n")


@pytest.mark.parametrize("command", [
    ["invoke", "-i", FID, "-b", "{}", "-q", ""], ["result", "-i", TASK], ["tasks", "-i", FID],
    ["builds", "-i", FID], ["metrics", "-i", FID],
])
def test_session_is_checked_and_renewed(renewing, ws, command):
    p = renewing.platform
    for method, path, status, body in [
            ("GET", f"/v1/function/{FID}/capabilities", 200, {"timeout": 0}),
            ("POST", f"/v1/task/{FID}", 201, {"id": TASK}),
            ("GET", RESULT_PATH, 200, "r"),
            ("GET", f"/v1/task/list?functionId={FID}", 200, {"totalCount": 0}),
            ("GET", f"/v1/build/list?functionId={FID}", 200, {"totalCount": 0}),
            ("GET", f"/v1/function/{FID}/metrics", 200, {})]:
        p.script(method, path, status, body)
    assert_renewed_first(renewing, renewing.run("function", *command))
    r = ws.run("function", *command)  # nobody signed in
    assert r.status == 1
    assert r.out.startswith("👷 Validating config...\n\n😐 NEEDS_LOGIN → you must be authenticated!\n")


@pytest.mark.parametrize("status, reply, tail", [
    # A task ID that cannot be read is not reported; the wait then asks for an empty ID.
    (201, "not json", "📌 ID: \n📻 Waiting for task to output...\n🧾 200 → nothing\n"),
    (200, {"id": TASK}, "🚀 Invoking function...\n\n😐 Ohh! → \n👉 Please report this via mail → "),
])
def test_create_task_replies(signed_in, status, reply, tail):
    p = signed_in.platform
    write_function_file(signed_in.cwd, FID, 0)
    p.script("POST", f"/v1/task/{FID}", status, reply)
    p.script("GET", "/v1/task//result", 200, "nothing")
    r = signed_in.run("function", "invoke", "--no-body", "--no-query")
    assert r.status == (0 if status == 201 else 1)
    assert tail in r.out


def test_invoke_a_function_never_deployed(signed_in):
    p = signed_in.platform
    _, created = api(p, "POST", "/v1/function/", {"name": "bare", "lang": "go"}, expect=201)
    r = signed_in.run("function", "invoke", "-i", created["id"], "--no-body", "--no-query")
    assert r.status == 1
    assert r.out.endswith("🚀 Invoking function...\n\n😐 Ohh! → NO_RUNNER\n"
                          "👉 Use 'vxcli function deploy'\n")
