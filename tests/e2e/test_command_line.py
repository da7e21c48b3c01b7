"""The command line as a user meets it: help, version, unknown words, usage errors."""
import datetime
import re

import pytest

NOT_FOUND = "🔍 We could not find the command, please check HELP command\n"
USAGE = "🙍 We could not process the entered data, please check HELP command\n"


def test_no_arguments_prints_help_and_creates_config(ws):
    r = ws.run(env={"VX_API_URL": "https://api.example.test"})
    assert r.status == 0
    assert r.out.startswith("NAME:\n   vxcli - ")
    assert "COMMANDS:" in r.out and "fix" not in r.out and "--plain" not in r.out
    assert ws.vxconf.stat().st_mode & 0o777 == 0o600
    text = ws.config_text()
    assert "\nserver: https://api.example.test\nregistry: api.example.test\n" in text
    assert "    token: \"\"\n    expiry: 0001-01-01T00:00:00Z\n" in text


def test_default_server_is_the_build_setting(ws):
    from vx import _cache_value

    ws.run()
    url = _cache_value("VX_API_URL")
    assert f"\nserver: {url}\n" in ws.config_text()


def test_version_prints_only_the_version(ws):
    r = ws.run("--version", env={"VX_VERSION": "26.01.28"})
    assert (r.status, r.out, r.err) == (0, "26.01.28\n", "")
    assert ws.vxconf.exists()  # the configuration is loaded for help and version too


def test_version_defaults_to_todays_date(ws):
    before = datetime.date.today().strftime("%y.%m.%d")
    r = ws.run("-v", env={"VX_VERSION": ""})
    after = datetime.date.today().strftime("%y.%m.%d")
    assert r.out.strip() in (before, after)
    assert re.fullmatch(r"\d\d\.\d\d\.\d\d\n", r.out)


@pytest.mark.parametrize("args", [["help"], ["foo"], ["function", "foo"], ["fx", "help"],
                                  ["node", "nope"], ["--plain", "foo"]])
def test_unknown_words_are_not_found(ws, args):
    r = ws.run(*args)
    assert (r.status, r.out, r.err) == (1, "", NOT_FOUND)


@pytest.mark.parametrize("args", [["function", "start", "-p", "abc"], ["function", "deploy", "--plain"],
                                  ["login", "--nope"], ["login", "-k"], ["--nope"],
                                  ["fx", "capabilities", "-t", "1.5"], ["node", "add", "-x"]])
def test_usage_errors_print_one_line_without_help(ws, args):
    r = ws.run(*args)
    assert (r.status, r.out, r.err) == (1, "", USAGE)


def visible_commands(help_text):
    section = help_text.split("COMMANDS:\n", 1)[1].split("\n\n", 1)[0]
    return [line.split()[0].rstrip(",") for line in section.splitlines()]


def test_function_help_lists_nineteen_visible_subcommands(ws):
    for word in ("fx", "function"):
        r = ws.run(word)
        assert r.status == 0
        assert r.out.startswith("NAME:\n   vxcli function - manage functions\n")
        assert len(visible_commands(r.out)) == 19
    assert visible_commands(ws.run("node").out) == ["add", "list", "delete"]


def test_app_help_lists_commands_in_order(ws):
    assert visible_commands(ws.run("--help").out) == [
        "login", "logout", "node", "info", "status", "function", "update", "env"]


def test_hidden_command_still_runs(ws):
    r = ws.run("fix")
    assert NOT_FOUND not in r.err
    assert r.status == 1  # no session yet
    assert "NEEDS_LOGIN" in r.out or "not available" in r.err


def test_help_word_only_where_offered(ws):
    r = ws.run("info", "help")
    assert r.status == 0 and r.out.startswith("NAME:\n   vxcli info - gets info of user\n")
    assert ws.run("info", "h").out == r.out
    assert ws.run("info", "--help").out == r.out
    # login offers no help word: the word is ignored and login itself runs
    r = ws.run("login", "help", input="")
    assert "NAME:" not in r.out
    assert "🔐 Key → " in r.out and "INVALID_APIKEY" in r.out


def test_command_help_shows_flags_defaults_and_hides_hidden_ones(ws):
    r = ws.run("fx", "start", "-h")
    assert r.out.startswith("NAME:\n   vxcli function start - starts function image to test locally\n\n"
                            "USAGE:\n   vxcli function start -p 8080 -t 10 -l\n")
    assert re.search(r"--port value, -p value +sets port to expose the function \(default: 8080\)", r.out)
    assert re.search(r"--logs, -l +displays logs \(default: false\)", r.out)
    init = ws.run("fx", "init", "--help").out
    assert "--no-folder, --nf" in init and "--timeout" not in init
    assert re.search(r"--lang value, -l value +sets language or template to use\n", init)
    node_add = ws.run("node", "add", "-h").out
    assert "--external" not in node_add and "--id" not in node_add
    assert "--sync " in ws.run("fx", "capabilities", "-h").out


def test_public_runs_its_own_action_unless_a_subcommand_follows(ws):
    assert "vxcli function public list - " in ws.run("fx", "public", "list", "-h").out
    assert "vxcli function public - " in ws.run("fx", "public", "-h").out
    r = ws.run("fx", "public", "other")
    assert r.status == 1 and NOT_FOUND not in r.err
