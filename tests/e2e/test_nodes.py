"""node add, list and delete against the local platform and its node agent.

Each test that needs an agent gets a loopback address of its own, picked at random from a wide
range and tried again when taken: the agent's port is fixed, and other runs of these tests may be
listening at the same time."""
import random
import uuid

import pytest

from local_platform import Platform
from remote_helpers import (CONFIRM, DECLINED, api_headers, assert_ends_on_no_reply,
                            assert_session_checked_and_renewed, renewing)  # noqa: F401
from vx import Workspace, signed_in_workspace

NODE = "3f2b8c1e-4d5a-4b6c-9d7e-8f9a0b1c2d3e"
REGISTER = "/node/register?uuid=true"
# Nothing listens on this range: an agent there cannot be reached.
SILENT = f"127.66.{random.randrange(256)}.{random.randrange(1, 255)}"


def start_with_agent():
    for _ in range(5):
        address = f"127.77.{random.randrange(256)}.{random.randrange(1, 255)}"
        try:
            return Platform.start(agent_address=address), address
        except RuntimeError as error:
            last = error
    raise last


@pytest.fixture
def agent_ws(tmp_path):
    """A signed-in workspace whose platform also acts as the node agent on its own address."""
    platform, address = start_with_agent()
    try:
        ws = signed_in_workspace(tmp_path, platform)
        ws.agent = address
        yield ws
    finally:
        platform.stop()


def test_add_through_the_agent(agent_ws):
    p = agent_ws.platform
    r = agent_ws.run("node", "add", "--ip", agent_ws.agent, "--description", "office pc")
    assert (r.status, r.err) == (0, "")
    assert r.out == (f"👷 Validating inputs...\n📡 IP → {agent_ws.agent}\n"
                     "👔 Description → office pc\n⏳️ Assigning node...\n"
                     "🎉 Node assigned successfully!\n")
    (ask,) = p.requests("agent")
    assert (ask["method"], ask["path"], ask["body"]) == ("GET", REGISTER, b"")
    assert api_headers(ask) == []
    (assign,) = p.requests("api")
    node = assign["path"].removeprefix("/v1/node/")
    assert uuid.UUID(node).version == 4
    assert assign["method"] == "POST" and assign["body"] == b'{"description":"office pc"}'
    assert api_headers(assign) == ["Authorization", "Content-Type", "X-Powered-By"]
    r = agent_ws.run("node", "list")
    assert r.out == f"👷 Obtaining information...\n\n📚 List of nodes → [1]\n🟢 {node} → office pc\n"


def test_add_asks_for_ip_and_description(agent_ws):
    p = agent_ws.platform
    p.script("GET", REGISTER, 200, NODE)
    r = agent_ws.run("node", "add", input=f"{agent_ws.agent}\n\n")
    assert (r.status, r.err) == (0, "")
    assert r.out == ("👷 Validating inputs...\n📡 IP → 👔 Description → ⏳️ Assigning node...\n"
                     "🎉 Node assigned successfully!\n")
    (assign,) = p.requests("api")
    assert assign["path"] == f"/v1/node/{NODE}" and assign["body"] == b'{"description":""}'


@pytest.mark.parametrize("status, body, path", [
    (200, NODE, f"/v1/node/{NODE}"),
    # An agent in trouble is not detected: its body still names the node.
    (500, NODE, f"/v1/node/{NODE}"),
    # The body is taken whole, blanks included, and goes into the path encoded.
    (200, f" {NODE}", f"/v1/node/%20{NODE}"),
    (200, "a/b?c", "/v1/node/a%2Fb%3Fc"),
])
def test_the_agents_whole_body_names_the_node(agent_ws, status, body, path):
    p = agent_ws.platform
    p.script("GET", REGISTER, status, body)
    p.script("POST", path, 201, {})
    r = agent_ws.run("node", "add", "-i", agent_ws.agent, "-d", "x")
    assert r.status == 0, (r.out, r.err)
    assert [q["path"] for q in p.requests("api")] == [path]


@pytest.mark.parametrize("body", [NODE + "\n", f"{NODE}\r\nX-Injected: 1", "a\tb"])
def test_an_agent_body_that_cannot_be_sent_is_refused(agent_ws, body):
    p = agent_ws.platform
    p.script("GET", REGISTER, 200, body)
    r = agent_ws.run("node", "add", "-i", agent_ws.agent, "-d", "x")
    assert r.status == 1
    assert r.out.endswith("⏳️ Assigning node...\n")
    assert r.err == "🤖 The identifier holds characters that cannot be sent in a request\n"
    assert p.requests("api") == []


def test_an_unknown_node_is_reported_by_the_platform(agent_ws):
    agent_ws.platform.script("GET", REGISTER, 200, "not-a-node")
    r = agent_ws.run("node", "add", "-i", agent_ws.agent, "-d", "")
    assert r.status == 1
    assert r.out.endswith("\n😐 Ohh! → NOT_FOUND\n👉 No info was found, verify ID!\n")


def test_agent_out_of_reach(signed_in):
    r = signed_in.run("node", "add", "-i", SILENT, "-d", "x")
    assert r.status == 1
    assert r.out.endswith("⏳️ Assigning node...\n")
    assert r.err == "😕 Unable to connect with node!\n"
    assert signed_in.platform.requests() == []


@pytest.mark.parametrize("flags, stdin, echo", [
    (["--external", "--id", NODE, "-d", "edge box"], "", f"📌 ID → {NODE}\n👔 Description → edge box\n"),
    (["-e", "-d", "edge box"], f"{NODE}\n", "📌 ID → 👔 Description → edge box\n"),
    (["-e"], f"{NODE}\nedge box\n", "📌 ID → 👔 Description → "),
    # --ip is ignored for an external node.
    (["-e", "-n", NODE, "-i", SILENT, "-d", "edge box"], "",
     f"📌 ID → {NODE}\n👔 Description → edge box\n"),
])
def test_add_an_external_node(signed_in, flags, stdin, echo):
    p = signed_in.platform
    r = signed_in.run("node", "add", *flags, input=stdin)
    assert (r.status, r.err) == (0, "")
    assert r.out == ("👷 Validating inputs...\n" + echo +
                     "⏳️ Assigning node...\n🎉 Node assigned successfully!\n")
    (assign,) = p.requests(None)
    assert (assign["server"], assign["method"], assign["path"]) == ("api", "POST", f"/v1/node/{NODE}")
    assert assign["body"] == b'{"description":"edge box"}'
    r = signed_in.run("node", "list")
    assert r.out.endswith(f"\n📚 List of nodes → [1]\n🔴 {NODE} → edge box\n")


def test_id_without_external_still_asks_the_agent_by_ip(agent_ws):
    agent_ws.platform.script("GET", REGISTER, 200, NODE)
    r = agent_ws.run("node", "add", "-n", "11111111-1111-4111-8111-111111111111",
                     "-i", agent_ws.agent, "-d", "")
    assert r.status == 0, (r.out, r.err)
    assert [q["path"] for q in agent_ws.platform.requests("api")] == [f"/v1/node/{NODE}"]


@pytest.mark.parametrize("flags, stdin, error", [
    (["-i", "256.1.1.1"], "", "INVALID_IP → IP entered is invalid!"),
    ([], "\n", "INVALID_IP → you must supply IP of node!"),
    (["-e", "-n", "3f2b8c1e-4d5a-1b6c-9d7e-8f9a0b1c2d3e"], "", "INVALID_ID → ID entered is invalid!"),
    (["-e"], "not-a-uuid\n", "INVALID_ID → ID entered is invalid!"),
    (["-e"], "\n", "INVALID_ID → you must supply ID of node!"),
    (["-e", "-n", NODE, "-d", "tab\there"], "",
     "INVALID_DESCRIPTION → only support printascii & 256 characters"),
])
def test_add_refuses_bad_input(signed_in, flags, stdin, error):
    r = signed_in.run("node", "add", *flags, input=stdin)
    assert r.status == 1 and f"\n😐 {error}\n" in r.out
    assert signed_in.platform.requests(None) == []


def test_add_an_assigned_node_again(signed_in):
    for expected in (0, 1):
        r = signed_in.run("node", "add", "-e", "-n", NODE, "-d", "")
        assert r.status == expected
    assert r.out.endswith("\n😐 Ohh! → ALREADY_EXISTS\n👉 Name is already used, please use another!\n")


def test_list_markers_and_descriptions(signed_in):
    nodes = [
        {"hash": "n1", "available": True, "disabled": True, "description": "up"},
        {"hash": "n2", "available": False, "disabled": False, "description": ""},
        {"hash": "n3", "available": "yes", "description": "odd"},
    ]
    signed_in.platform.script("GET", "/v1/node/list?limit=20", 200,
                              {"totalCount": 9, "results": nodes})
    r = signed_in.run("node", "list")
    assert (r.status, r.err) == (0, "")
    assert r.out == ("👷 Obtaining information...\n\n📚 List of nodes → [9]\n"
                     "🟢 n1 → up\n🔴 n2\n🔴 n3 → odd\n")


def test_list_without_nodes(signed_in):
    r = signed_in.run("node", "list")
    assert r.status == 1
    assert r.out == "👷 Obtaining information...\n\n😕 No nodes were found, please register one...\n"
    assert r.err == "👉 Use 'vxcli node add'\n"


@pytest.mark.parametrize("flags, stdin, echo", [
    (["--hash", NODE], "y\n", f"🔖 ID → {NODE}\n"),
    (["-i", NODE], "Y\n", f"🔖 ID → {NODE}\n"),
    ([], f"{NODE}\ny\n", "🔖 ID → "),
])
def test_delete_after_confirmation(signed_in, flags, stdin, echo):
    p = signed_in.platform
    assert signed_in.run("node", "add", "-e", "-n", NODE, "-d", "").status == 0
    p.reset()
    r = signed_in.run("node", "delete", *flags, input=stdin)
    assert (r.status, r.err) == (0, "")
    assert r.out == echo + CONFIRM + "🧹 Node deleted successfully!\n"
    assert [(q["method"], q["path"]) for q in p.requests()] == [("DELETE", f"/v1/node/{NODE}")]
    assert api_headers(p.requests()[0]) == ["Authorization", "X-Powered-By"]


@pytest.mark.parametrize("stdin", ["n\n", "yes\n", " y\n", ""])
def test_delete_declined(signed_in, stdin):
    r = signed_in.run("node", "delete", "-i", NODE, input=stdin)
    assert r.status == 1
    assert r.out == f"🔖 ID → {NODE}\n{CONFIRM}" and r.err == DECLINED + "\n"
    assert signed_in.platform.requests() == []


@pytest.mark.parametrize("flags, stdin, error", [
    (["-i", "3f2b8c1e-4d5a-1b6c-9d7e-8f9a0b1c2d3e"], "", "INVALID_ID → ID entered is invalid!"),
    ([], "\n", "INVALID_ID → you must supply ID of node!"),
])
def test_delete_refuses_bad_ids(signed_in, flags, stdin, error):
    r = signed_in.run("node", "delete", *flags, input=stdin)
    assert r.status == 1 and f"\n😐 {error}\n" in r.out and CONFIRM not in r.out


def test_delete_an_unknown_node(signed_in):
    r = signed_in.run("node", "delete", "-i", NODE, input="y\n")
    assert r.status == 1
    assert r.out.endswith("\n😐 Ohh! → NOT_FOUND\n👉 No info was found, verify ID!\n")


@pytest.mark.parametrize("command, method, path, suffix", [
    (["add", "-e", "-n", NODE, "-d", ""], "POST", f"/v1/node/{NODE}", " [FAIL]"),
    (["list"], "GET", "/v1/node/list?limit=20", "!"),
    (["delete", "-i", NODE], "DELETE", f"/v1/node/{NODE}", " [FAIL]"),
])
def test_no_reply_from_the_platform(signed_in, command, method, path, suffix):
    assert_ends_on_no_reply(signed_in, ["node", *command], method, path, suffix)


@pytest.mark.parametrize("command", [
    ["add", "-e", "-n", NODE, "-d", ""], ["list"], ["delete", "-i", NODE],
])
def test_session_is_checked_and_renewed(renewing, tmp_path, command):
    assert_session_checked_and_renewed(renewing, Workspace(tmp_path), ["node", *command])
