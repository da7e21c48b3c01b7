"""function public, public list and public delete against the local platform."""
import pytest

from remote_helpers import (CONFIRM, DECLINED, NO_FUNCTION_FILE, api, api_headers,
                            assert_ends_on_no_reply, assert_session_checked_and_renewed,
                            deploy_function, renewing, write_function_file)  # noqa: F401
from vx import Workspace

FID = "65f0a1b2c3d4e5f6a7b8c9d0"
EID = "e7e7e7e7e7e7e7e7e7e7e7e7"
ESC = "\x1b["


@pytest.mark.parametrize("use_flag, stdin", [(True, "y\n"), (False, "Y\n")])
def test_create_an_endpoint(signed_in, use_flag, stdin):
    p = signed_in.platform
    fid = deploy_function(p)
    p.reset()
    if use_flag:
        args, echo = ["-i", fid], f"🔖 ID → {fid}\n"
    else:
        write_function_file(signed_in.cwd, fid, 10)
        args, echo = [], ""
    r = signed_in.run("function", "public", *args, input=stdin)
    assert (r.status, r.err) == (0, ""), r.out
    (create,) = p.requests()
    assert (create["method"], create["path"], create["body"]) == ("POST", f"/v1/endpoint/{fid}", b"{}")
    assert api_headers(create) == ["Authorization", "Content-Type", "X-Powered-By"]
    _, listed = api(p, "GET", f"/v1/endpoint/{fid}/list", expect=200)
    (endpoint,) = listed["results"]
    assert r.out == ("👷 Validating inputs...\n" + echo + "🚨 You must keep public endpoint safe!\n"
                     + CONFIRM + "🤖 Public endpoint created successfully!\n"
                     f"🔗 {p.url}/vx/{endpoint['id']}\n")
    # The address works without signing in.
    status, _, _ = p.send("POST", f"/vx/{endpoint['id']}", "{}")
    assert status == 202


@pytest.mark.parametrize("reply, url_tail", [({"id": "e7"}, "/vx/e7"), ("not json", "/vx/")])
def test_the_url_is_made_from_the_reply(signed_in, reply, url_tail):
    signed_in.platform.script("POST", f"/v1/endpoint/{FID}", 201, reply)
    r = signed_in.run("function", "public", "-i", FID, input="y\n")
    assert r.status == 0 and r.out.endswith(f"\n🔗 {signed_in.platform.url}{url_tail}\n")


@pytest.mark.parametrize("stdin", ["n\n", "", "yes\n"])
def test_create_declined(signed_in, stdin):
    r = signed_in.run("function", "public", "-i", FID, input=stdin)
    assert r.status == 1
    assert r.out.endswith("🚨 You must keep public endpoint safe!\n" + CONFIRM)
    assert r.err == DECLINED + "\n"
    assert signed_in.platform.requests() == []


@pytest.mark.parametrize("command", [["public"], ["public", "list"]])
def test_needs_a_function(signed_in, command):
    r = signed_in.run("function", *command, input="y\n")
    assert r.status == 1 and r.err == NO_FUNCTION_FILE + "\n"
    assert CONFIRM not in r.out
    assert signed_in.platform.requests() == []


def test_create_for_an_unknown_function(signed_in):
    r = signed_in.run("function", "public", "-i", FID, input="y\n")
    assert r.status == 1
    assert r.out.endswith("\n😐 Ohh! → NOT_FOUND\n👉 No info was found, verify ID!\n")


@pytest.mark.parametrize("use_flag", [True, False])
def test_list(signed_in, use_flag):
    p = signed_in.platform
    fid = deploy_function(p)
    made = [api(p, "POST", f"/v1/endpoint/{fid}", {}, expect=201)[1]["id"] for _ in range(2)]
    if use_flag:
        args, echo = ["--id", fid], f"🔖 ID → {fid}\n"
    else:
        write_function_file(signed_in.cwd, fid, 10)
        args, echo = [], ""
    r = signed_in.run("function", "public", "list", *args)
    assert (r.status, r.err) == (0, "")
    assert r.out == (echo + "🔍 Obtaining information...\n"
                     + "".join(f"[•] {p.url}/vx/{e}\n" for e in made))


def test_list_urls_are_bold(signed_in):
    signed_in.platform.script("GET", f"/v1/endpoint/{FID}/list", 200,
                              {"totalCount": 5, "results": [{"id": "e1"}, {}]})
    r = signed_in.run_tty("function", "public", "list", "-i", FID)
    url = signed_in.platform.url
    assert f"[•] {ESC}1m{url}/vx/e1{ESC}0m\r\n[•] {ESC}1m{url}/vx/{ESC}0m\r\n" in r.out


def test_list_without_endpoints(signed_in):
    fid = deploy_function(signed_in.platform)
    r = signed_in.run("function", "public", "list", "-i", fid)
    assert r.status == 1
    assert r.out == (f"🔖 ID → {fid}\n🔍 Obtaining information...\n\n"
                     "😕 No endpoints were found, please create one...\n")
    assert r.err == "👉 Use 'vxcli function public'\n"


@pytest.mark.parametrize("flags, stdin, echo", [
    (["-i"], "", "🔖 ID → {eid}\n"),
    ([], "{eid}\n", "🔖 ID → "),
])
def test_delete_without_confirmation(signed_in, flags, stdin, echo):
    p = signed_in.platform
    fid = deploy_function(p)
    eid = api(p, "POST", f"/v1/endpoint/{fid}", {}, expect=201)[1]["id"]
    p.reset()
    args = [*flags, eid] if flags else []
    r = signed_in.run("function", "public", "delete", *args, input=stdin.format(eid=eid))
    assert (r.status, r.err) == (0, "")
    assert r.out == echo.format(eid=eid) + "🔥 Public endpoint deleted successfully!\n"
    (delete,) = p.requests()
    assert (delete["method"], delete["path"], delete["body"]) == ("DELETE", f"/v1/endpoint/{eid}", b"")
    assert api_headers(delete) == ["Authorization", "X-Powered-By"]
    assert api(p, "GET", f"/v1/endpoint/{fid}/list", expect=200)[1]["totalCount"] == 0


@pytest.mark.parametrize("flags, stdin, error", [
    (["-i", "E7E7E7E7E7E7E7E7E7E7E7E7"], "", "INVALID_ID → ID entered is invalid!"),
    ([], "\n", "INVALID_ID → you must supply ID of fx!"),
])
def test_delete_refuses_bad_ids(signed_in, flags, stdin, error):
    r = signed_in.run("function", "public", "delete", *flags, input=stdin)
    assert r.status == 1 and f"\n😐 {error}\n" in r.out
    assert signed_in.platform.requests() == []


def test_delete_an_unknown_endpoint(signed_in):
    r = signed_in.run("function", "public", "delete", "-i", EID)
    assert r.status == 1
    assert r.out.endswith("\n😐 Ohh! → NOT_FOUND\n👉 No info was found, verify ID!\n")


@pytest.mark.parametrize("command, method, path, suffix", [
    (["public", "-i", FID], "POST", f"/v1/endpoint/{FID}", " [FAIL]"),
    (["public", "list", "-i", FID], "GET", f"/v1/endpoint/{FID}/list", "!"),
    (["public", "delete", "-i", EID], "DELETE", f"/v1/endpoint/{EID}", " [FAIL]"),
])
def test_no_reply_from_the_platform(signed_in, command, method, path, suffix):
    assert_ends_on_no_reply(signed_in, ["function", *command], method, path, suffix)


@pytest.mark.parametrize("command", [
    ["public", "-i", FID], ["public", "list", "-i", FID], ["public", "delete", "-i", EID],
])
def test_session_is_checked_and_renewed(renewing, tmp_path, command):
    assert_session_checked_and_renewed(renewing, Workspace(tmp_path), ["function", *command])
