"""What vxcli does with an engine that misbehaves, and with endpoints that are no engine."""
import json

import pytest

from fake_engine import FakeEngine, frame, reply
from function_helpers import make_record, write_record
from vx import signed_in_workspace

LOGS = "/containers/vx-0123456789abcdef01234567-hello-go/logs"
NONE_RUNNING = "🧐 You don't have any function running!\n"


@pytest.fixture
def fake(tmp_path):
    e = FakeEngine(tmp_path / "e.sock")
    yield e
    e.close()


@pytest.fixture
def ws(tmp_path, platform, fake):
    w = signed_in_workspace(tmp_path, platform)
    w.env.update(DOCKER_HOST=fake.host, DOCKER_CONFIG=str(tmp_path / "docker-config"))
    write_record(w.cwd, make_record("0123456789abcdef01234567", name="hello"))
    return w


def test_logs_copy_frames_to_their_streams_and_stop_at_a_cut_frame(ws, fake):
    body = (frame(1, b"hello\n") + frame(1, b"") + frame(3, b"engine says\n") + frame(0, b"in")
            + frame(2, b"oops\n") + frame(7, b"unknown\n") + frame(1, b"12345", announced=100))
    fake.routes[LOGS] = reply(200, body, length=False)
    r = ws.run("function", "logs")
    assert r.status == 0
    assert r.out == "👷 Verifying configuration...\n📝 Logs → will appear here 👇\nhello\n12345"
    assert r.err == "oops\n"
    assert any("/logs?stdout=1&stderr=1&follow=1&tail=0" in line for line in fake.requests)


@pytest.mark.parametrize("body", [b"not framed at all\n", b"\x01\x00\x00", b""])
def test_logs_end_quietly_on_a_stream_that_is_not_frames(ws, fake, body):
    fake.routes[LOGS] = reply(200, body, length=False)
    r = ws.run("function", "logs")
    assert (r.status, r.err) == (0, "")
    assert r.out == "👷 Verifying configuration...\n📝 Logs → will appear here 👇\n"


@pytest.mark.parametrize("body", [b"<html>oops</html>", b"[1, 2", b""])
def test_replies_that_are_not_the_expected_json_are_failures(ws, fake, body):
    fake.routes["/containers/json"] = reply(200, body)
    fake.routes["/json"] = reply(200, body)
    why = f"🐋 Unable to ask the Docker engine at {fake.host} → its reply was not the JSON it should be\n"
    for args in (["status"], ["function", "info"], ["function", "stop"]):
        r = ws.run(*args)
        assert (r.status, r.err) == (1, why), args


def test_answers_of_the_wrong_kind_are_failures_but_a_container_without_state_is_not_running(
        ws, fake):
    fake.routes["/containers/json"] = reply(200, b'{"Id": "x"}')
    fake.routes["/json"] = reply(200, b'{"Id": "x"}')
    r = ws.run("status")
    assert r.status == 1
    assert r.err.endswith("→ its reply was not a list of containers\n")
    r = ws.run("function", "info")
    assert r.status == 0
    assert r.out.splitlines()[-1] == "📦 Running → false"


def test_list_entries_of_the_wrong_shape_are_skipped_but_counted(ws, fake):
    fake.routes["/containers/json"] = reply(200, b'[7, {"Names": "x"}, {"Names": ["/vx-a-b-c"], '
                                                 b'"Ports": [{"PublicPort": "80"}]}]')
    r = ws.run("status")
    assert r.out.splitlines()[1:3] == [
        "🔍 List of active functions:",
        "👔 3 | 📌 ID → a | 🌱 Name → b | 🔆 Language → c | 🧭 Port → 0"]


def test_status_shows_engine_names_without_their_controls(ws, fake):
    fake.routes["/containers/json"] = reply(200, json.dumps(
        [{"Names": ["/vx-a\u009b2J-b\x1b]52;c;eA==\x07-c\n🔥 forged"]}]).encode())
    r = ws.run_tty("status")
    assert r.status == 0, r.out
    lines = r.out.split("\r\n")
    assert "\u009b" not in r.out and "\x1b]" not in r.out and "\x07" not in r.out
    assert not any(line.startswith("🔥") for line in lines)
    assert ("👔 1 | 📌 ID → a\\u009b2J | 🌱 Name → b\\x1b]52;c;eA==\\x07 | "
            "🔆 Language → c\\x0a🔥 forged | 🧭 Port → 0") in lines


def test_a_silent_engine_ends_the_command_with_its_line(ws, fake):
    fake.routes["/containers/json"] = None
    r = ws.run("status", env={"VX_IDLE_LIMIT": "2"}, timeout=30)
    assert "⌛ Nothing received for 2 s, giving up\n" in r.out


@pytest.mark.parametrize("offered, used", [
    ("1.30", "1.30"), ("1.41", "1.41"), ("1.99", "1.43"), ("2.0", "1.43"),
    ("1.41/../../x", "1.24"), ("", "1.24"), (None, "1.24")])
def test_the_api_version_is_agreed_and_never_above_the_clients(ws, fake, offered, used):
    fake.ping_headers = {} if offered is None else {"API-Version": offered}
    fake.routes["/containers/json"] = reply(200, b"[]")
    assert ws.run("status").status == 0
    listed = [line for line in fake.requests if "/containers/json" in line]
    assert listed and listed[0].startswith(f"GET /v{used}/containers/json?filters=")


@pytest.mark.parametrize("host, reason", [
    ("ssh://me@build-box", '"ssh://me@build-box": engines reached over ssh:// are not supported; '
                           'use a tcp:// or unix:// address (DOCKER_HOST)'),
    ("fd://", 'engine addresses of the kind "fd://" are not supported'),
])
def test_endpoints_that_cannot_become_a_client(ws, host, reason):
    r = ws.run("status", env={"DOCKER_HOST": host})
    assert r.status == 1
    assert r.err == f"🐋 Unable to reach the Docker engine → {reason}\n"


def fake_docker(tmp_path, output, status=0):
    folder = tmp_path / "fakebin"
    folder.mkdir(exist_ok=True)
    script = folder / "docker"
    script.write_text(f"#!/bin/sh\nprintf '{output}'\nexit {status}\n")
    script.chmod(0o755)
    return str(folder)


def test_the_current_context_among_several_is_used(ws, fake, tmp_path):
    fake.routes["/containers/json"] = reply(200, b"[]")
    path = fake_docker(tmp_path, f"\\n  {fake.host}  \\n\\n")
    r = ws.run("status", env={"PATH": path, "DOCKER_HOST": ""})
    assert (r.status, r.out.splitlines()[1]) == (0, NONE_RUNNING.strip())


@pytest.mark.parametrize("output, status, err", [
    ("\\n\\n", 0, "🐋 Unable to reach the Docker engine → the current docker context names no "
                  "engine endpoint\n"),
    ("boom", 3, "exit status 3\n"),
])
def test_a_docker_command_that_gives_no_endpoint(ws, tmp_path, output, status, err):
    r = ws.run("status", env={"PATH": fake_docker(tmp_path, output, status), "DOCKER_HOST": ""})
    assert (r.status, r.err) == (1, err)


def test_no_docker_command_at_all(ws, tmp_path):
    (tmp_path / "empty").mkdir()
    r = ws.run("function", "info", env={"PATH": str(tmp_path / "empty"), "DOCKER_HOST": ""})
    assert r.status == 1
    assert r.out.splitlines()[-1].startswith("📡 Registered →")
    assert r.err == 'exec: "docker": executable file not found in $PATH\n'


def test_info_quiet_prints_the_id_alone_without_asking_the_engine(ws, fake, tmp_path):
    (tmp_path / "empty").mkdir()
    r = ws.run("function", "info", "--quiet", env={"PATH": str(tmp_path / "empty")})
    assert (r.status, r.out, r.err) == (0, "0123456789abcdef01234567\n", "")
    assert fake.requests == []


MB = 1024 * 1024


def big_list(size):
    item = (b'{"Id":"a","Names":["/vx-a-b-c"],"Labels":{"k":"' + b"v" * 3000 +
            b'"},"Ports":[{"PublicPort":80}]},')
    return b"[" + item * ((size - 2) // len(item)) + b"{}]"


def many_empty(size):
    return b"[" + b"{}," * ((size - 4) // 3) + b"{}]"


def big_inspect(size):
    return b'{"State":{"Running":true},"Junk":[' + b'"xxxxxxxx",' * ((size - 60) // 11) + b'1]}'


# A list of more entries than a reply may hold is refused, and the command fails saying so.
@pytest.mark.parametrize("route, args, make, status", [
    ("/containers/json", ["status"], big_list, 0), ("/containers/json", ["status"], many_empty, 1),
    ("/json", ["function", "info"], big_inspect, 0)])
def test_engine_replies_are_decoded_in_flat_memory(ws, fake, route, args, make, status):
    from test_hostile_replies import peak_rss, sanitized_build
    if sanitized_build():
        pytest.skip("sanitizer builds hold memory on purpose")
    body = make(30 * MB)
    fake.routes[route] = reply(200, body)
    ended, peak = peak_rss(ws, *args)
    print(f"{make.__name__} {len(body) // MB} MB: peak {peak // MB} MB")
    assert ended == status
    fake.routes[route] = reply(200, make(64 * 1024))
    small = peak_rss(ws, *args)[1]
    # vxcli alone now (DOCKER_HOST is taken without running the docker command, whose larger
    # peak used to hide vxcli's): the decoder's working set stays well under the 30 MB body,
    # which would be held at least once over if the reply were read whole.
    assert peak < small + 12 * MB, (peak // MB, small // MB)
