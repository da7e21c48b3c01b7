"""function start, logs, stop, info and delete, and status, against the private engine."""
import json
import os
import re
from pathlib import Path
import signal
import subprocess

import pytest

from function_helpers import record, write_record
from vx import BIN
from local_run import (NO_ANALYSIS, FunctionFolder, UnavailableAnalysis, analysis_env,
                       analysis_requests, clear_slow_build, failed_step_lines, free_port, gone,
                       http_get, quiet_port, read_until, slow_build_pid, start_function,
                       wait_gone)

STOPPED = "✋ Stopping existing container...\n😎 Function successfully stopped!\n"
NOTHING = "📍 No container for function running!\n"


@pytest.fixture
def fn(tmp_path, platform, engine):
    f = FunctionFolder(tmp_path, platform, engine)
    yield f
    name = f.container()
    if name:
        engine.docker("rm", "-f", name)


def test_start_runs_the_function_with_its_settings(fn, engine):
    r, port = start_function(fn, "-t", "42", "-c", "1", "-m", "300")
    assert r.status == 0, (r.out, r.err)
    lines = r.out.splitlines()
    assert lines[0] == "👷 Validating inputs..."
    assert "⏳️ Process may take a while, please wait..." in lines
    assert NOTHING.strip() in lines
    assert lines[-1] == f"🔗 Running → http://localhost:{port}"
    assert any(line.endswith("🧩 Compiling image... [OK]") for line in lines)
    assert b"hello from the stand-in" in http_get(port)

    name = fn.container()
    assert name is not None
    info = json.loads(engine.docker("inspect", name).stdout)[0]
    host = info["HostConfig"]
    assert host["Memory"] == 300 * 1048576
    assert host["CpusetCpus"] == "0-0"
    assert host["AutoRemove"] is True
    assert host["PortBindings"] == {"8080/tcp": [{"HostIp": "127.0.0.1", "HostPort": str(port)}]}
    assert "write_timeout=42" in info["Config"]["Env"]
    assert "exec_timeout=42" in info["Config"]["Env"]
    assert "8080/tcp" in info["Config"]["ExposedPorts"]

    info_lines = fn.run("function", "info").out.splitlines()
    assert info_lines[-1] == "📦 Running → true"

    r = fn.run("function", "stop")
    assert (r.status, r.out) == (0, "👷 Verifying configuration...\n" + STOPPED)
    assert wait_gone(engine, name)
    assert fn.run("function", "info").out.splitlines()[-1] == "📦 Running → false"

    r = fn.run("function", "stop")
    assert (r.status, r.out) == (0, "👷 Verifying configuration...\n" + NOTHING)
    r = fn.run("function", "logs")
    assert r.status == 1
    assert r.out == "👷 Verifying configuration...\n😲 Error getting logs!\n"
    assert r.err == "🤔 Is function running? ➜ vxcli function info\n"


@pytest.mark.parametrize("form", ["pipe", "tty"])
def test_start_and_stop_with_json_print_one_document_each(fn, engine, form):
    port = free_port()

    def run(*args):
        if form == "pipe":
            return fn.run(*args)
        r = fn.ws.run_tty(*args, cwd=fn.folder, timeout=240)
        r.out = r.out.replace("\r\n", "\n")
        return r

    r = run("function", "start", "-p", str(port), "--json")
    assert (r.status, r.err) == (0, ""), r.out
    assert r.out.count("\n") == 1 and "\x1b" not in r.out and "\r" not in r.out, r.out
    doc = json.loads(r.out)
    name = fn.container()
    assert doc == {"address": f"http://localhost:{port}", "port": port, "container": name,
                   "containerId": doc["containerId"]}
    assert json.loads(engine.docker("inspect", name).stdout)[0]["Id"] == doc["containerId"]
    assert b"hello from the stand-in" in http_get(port)

    r = run("function", "stop", "--json")
    assert (r.status, r.err) == (0, ""), r.out
    assert json.loads(r.out) == {"container": name, "stopped": True}
    assert wait_gone(engine, name)
    r = run("function", "stop", "--json")
    assert json.loads(r.out) == {"container": name, "stopped": False}


def test_start_with_json_fails_with_standard_output_empty(fn, engine):
    with __import__("socket").socket() as holder:
        holder.bind(("0.0.0.0", 0))
        holder.listen()
        port = holder.getsockname()[1]
        r = fn.run("function", "start", "-p", str(port), "--json")
    assert (r.status, r.out) == (1, "")
    # The usual line, then the engine's own reason.
    assert "😲 Error running container, please check parameters!\n🐋 Engine → " in r.err
    assert "🧩 Compiling image... [OK]" in r.err  # the usual lines, on standard error


def test_start_twice_on_one_port_replaces_the_first_container(fn, engine):
    r, port = start_function(fn)
    assert r.status == 0, (r.out, r.err)
    first = json.loads(engine.docker("inspect", fn.container()).stdout)[0]["Id"]
    r = fn.run("function", "start", "-p", str(port))
    assert r.status == 0, (r.out, r.err)
    assert STOPPED in r.out
    second = json.loads(engine.docker("inspect", fn.container()).stdout)[0]
    assert second["Id"] != first
    # Every start builds under the same tag, the last group of the function's UUID.
    tag = record(fn.folder)["uuid"].rsplit("-", 1)[1]
    assert second["Config"]["Image"] == tag
    listed = engine.docker("images", "--format", "{{.Repository}}", tag).stdout.split()
    assert listed == [tag]


def test_start_takes_the_records_capabilities_before_the_defaults(fn, engine):
    rec = record(fn.folder)
    rec["capabilities"].update(memSize=512, timeout=25)
    write_record(fn.folder, rec)
    r, _ = start_function(fn)
    assert r.status == 0, (r.out, r.err)
    info = json.loads(engine.docker("inspect", fn.container()).stdout)[0]
    assert info["HostConfig"]["Memory"] == 512 * 1048576
    assert "exec_timeout=25" in info["Config"]["Env"]


def test_port_held_by_another_function(fn, tmp_path, platform, engine):
    r, port = start_function(fn)
    assert r.status == 0, (r.out, r.err)
    other = FunctionFolder(tmp_path / "other", platform, engine, name="other") \
        if (tmp_path / "other").mkdir() is None else None
    r = other.run("function", "start", "-p", str(port))
    assert r.status == 1
    assert r.err.endswith(f"🧭 Port {port} is already in use!\n")
    assert "Compiling" not in r.out  # ends before anything is built


def test_port_held_outside_the_engine(fn, engine):
    with __import__("socket").socket() as holder:
        holder.bind(("0.0.0.0", 0))
        holder.listen()
        port = holder.getsockname()[1]
        r = fn.run("function", "start", "-p", str(port))
    assert r.status == 1
    # The usual line, then the engine's own reason.
    generic, reason = r.err.splitlines()[-2:]
    assert generic == "😲 Error running container, please check parameters!"
    assert reason.startswith("🐋 Engine → it answered 500: ") and str(port) in reason, reason
    assert fn.container() is None
    # The container that did not start is not left behind under the function's name.
    assert not [n for n in fn.engine.docker("ps", "-a", "--format", "{{.Names}}").stdout.split()
                if n.endswith("-hello-py")]


@pytest.mark.parametrize("signals", [
    [signal.SIGINT], [signal.SIGTERM], [signal.SIGINT, signal.SIGINT, signal.SIGTERM]])
def test_ctrl_c_while_following_removes_the_container(fn, engine, signals):
    port = free_port()
    proc = fn.popen("function", "start", "-p", str(port), "-l")
    try:
        seen = read_until(proc.stdout, b"tick")
        assert "📝 Logs → will appear here 👇" in seen.decode()
        name = fn.container()
        for number in signals:  # later signals are absorbed: one removal, status 0
            proc.send_signal(number)
        out, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert proc.returncode == 0, err
    assert ("\n💬 Detect CTR+C!\n" + STOPPED) in out.decode()
    assert out.decode().count("Detect CTR+C") == 1
    assert wait_gone(engine, name)


def test_a_container_that_ends_by_itself_ends_the_follow(fn, engine):
    (fn.folder / ".exit-after").write_text("3\n")
    r, _ = start_function(fn, "--logs", timeout=120)
    assert r.status == 0, (r.out, r.err)
    # Only output from the moment the follow began is shown: the last lines at least.
    assert "tick 3" in r.out
    assert "tock 3" in r.err
    assert "Detect CTR+C" not in r.out
    assert wait_gone(engine, fn.container() or "vx-none")


def test_status_lists_function_containers_with_gaps(fn, tmp_path, platform, engine):
    r = fn.run("status")
    assert r.status == 0
    assert r.out.startswith("👷 Obtaining information...\n🧐 You don't have any function running!\n")

    offline = FunctionFolder((tmp_path / "offline"), platform, engine, name="solo", offline=True) \
        if (tmp_path / "offline").mkdir() is None else None
    r, port = start_function(offline)
    assert r.status == 0, (r.out, r.err)
    engine.docker("run", "-d", "--name", "myvx-app", engine.busybox, "sleep", "300", check=True)
    engine.docker("run", "-d", "--name", "foo-vx-bar-baz", engine.busybox, "sleep", "300",
                  check=True)
    try:
        r = fn.run("status")
        assert r.status == 0
        lines = r.out.splitlines()
        assert lines[1] == "🔍 List of active functions:"
        # Newest first: the foreign containers, then the function that was never registered.
        assert lines[2] == "👔 1 | 📌 ID → vx | 🌱 Name → bar | 🔆 Language → baz | 🧭 Port → 0"
        assert lines[3] == f"👔 3 | 📌 ID →  | 🌱 Name → solo | 🔆 Language → py | 🧭 Port → {port}"
    finally:
        engine.docker("rm", "-f", "myvx-app", "foo-vx-bar-baz", "vx--solo-py")


def test_delete_in_a_folder_stops_the_container_before_asking(fn, engine):
    assert start_function(fn)[0].status == 0
    name = fn.container()
    r = fn.run("function", "delete", input="n\n")
    assert r.status == 1
    assert r.out.startswith("👷 Verifying configuration...\n" + STOPPED +
                            "🚚 All related data will be deleted\n")
    assert wait_gone(engine, name)
    assert (fn.folder / ".vxfunction").exists()


def test_a_failed_build_ends_with_its_fail_line(fn, tmp_path):
    (fn.folder / ".buildx-fail").write_text("handler.py:1: syntax error\n")
    r = fn.run("--plain", "function", "start", "-p", str(free_port()))
    assert r.status == 1
    assert "🧩 Compiling image... [FAIL] → generating error report, please wait...\n" in r.out
    assert "🔗 Running" not in r.out
    assert not list((tmp_path / "vx").iterdir())
    assert fn.container() is None


START_FAILED = "🧩 Compiling image... [FAIL] → generating error report, please wait...\n"
# A marker line with a control sequence in it: shown escaped.
MARKER = "handler.py:1: syntax error\nsecond \x1b[2J line\n"
MARKER_SHOWN = ["handler.py:1: syntax error", "second \\x1b[2J line"]


def assert_lines(text, patterns):
    lines = text.splitlines()
    assert len(lines) == len(patterns), text
    for line, pattern in zip(lines, patterns):
        assert re.fullmatch(pattern, line), (line, pattern)


@pytest.mark.parametrize("plain", [True, False], ids=["plain", "terminal"])
@pytest.mark.parametrize("way", NO_ANALYSIS)
def test_a_failed_build_without_analysis_shows_its_error_lines_and_why(fn, platform, tmp_path,
                                                                       way, plain):
    (fn.folder / ".buildx-fail").write_text(MARKER)
    platform.reset()
    unavailable = UnavailableAnalysis(way, platform)
    try:
        flags = ["--plain"] if plain else []
        r = fn.run(*flags, "function", "start", "-p", str(quiet_port()), env=unavailable.env)
    finally:
        unavailable.close()
    assert r.status == 1, (r.out, r.err)
    head, failed, after = r.out.partition(START_FAILED)
    assert failed, r.out
    assert_lines(after, failed_step_lines(MARKER_SHOWN) + [unavailable.reason])
    assert len(analysis_requests(platform)) == (1 if unavailable.asked else 0)
    assert not list((tmp_path / "vx").iterdir())
    assert fn.container() is None


# Without --plain the log was kept already; with it, the analysis now gets the same log.
@pytest.mark.parametrize("plain", [True, False], ids=["plain", "terminal"])
def test_the_analysis_gets_the_log_with_or_without_a_terminal(fn, platform, plain):
    (fn.folder / ".buildx-fail").write_text(MARKER)
    platform.reset()
    flags = ["--plain"] if plain else []
    r = fn.run(*flags, "function", "start", "-p", str(quiet_port()), env=analysis_env(platform))
    assert r.status == 1, (r.out, r.err)
    assert r.out.partition(START_FAILED)[2].startswith("🧪 vexa-local build analysis"), r.out
    asked = analysis_requests(platform)
    assert len(asked) == 1
    body = json.loads(asked[0]["body"])
    assert body["model"] == "gpt-4o"
    log = body["messages"][0]["content"]
    assert "#1 [internal] load build definition from Dockerfile" in log
    assert "0.512 second \x1b[2J line\n" in log


def test_a_build_that_printed_nothing_sends_no_request(fn, platform):
    (fn.folder / ".buildx-silent").write_text("")
    platform.reset()
    env = dict(analysis_env(platform), VX_AI_MODEL="some-local-model")
    r = fn.run("--plain", "function", "start", "-p", str(quiet_port()), env=env)
    assert r.status == 1, (r.out, r.err)
    assert r.out.partition(START_FAILED)[2] == (
        "🤖 No error report: the build printed nothing to explain\n")
    assert analysis_requests(platform) == []


def test_the_model_is_the_one_set(fn, platform):
    (fn.folder / ".buildx-fail").write_text(MARKER)
    platform.reset()
    env = dict(analysis_env(platform), VX_AI_MODEL="HuggingFaceTB/SmolLM2-135M-Instruct")
    r = fn.run("--plain", "function", "start", "-p", str(quiet_port()), env=env)
    assert r.status == 1, (r.out, r.err)
    [asked] = analysis_requests(platform)
    assert json.loads(asked["body"])["model"] == "HuggingFaceTB/SmolLM2-135M-Instruct"


def test_a_builder_that_cannot_be_made_ends_the_start(fn, engine):
    state = Path(engine.env["DOCKER_CONFIG"]) / "buildx-standin"
    state.mkdir(exist_ok=True)
    (state / "vexa").unlink(missing_ok=True)
    (state / "fail-create").write_text("")
    try:
        r = fn.run("function", "start", "-p", str(free_port()))
    finally:
        (state / "fail-create").unlink()
    assert r.status == 1
    assert r.out.endswith("\n😐 Unable to create builder, try running...\n")
    assert r.err == "👉 docker buildx create --use --name vexa\n"


def test_no_engine_answering_ends_the_start_before_building(fn, tmp_path):
    r = fn.run("function", "start", "-p", str(free_port()),
               env={"DOCKER_HOST": f"unix://{tmp_path}/nothing.sock"})
    assert r.status == 1
    # The look for the old container is the first to ask the engine, and says why it could not.
    assert r.err == (f"🐋 Unable to ask the Docker engine at unix://{tmp_path}/nothing.sock → "
                     f"No such file or directory ({tmp_path}/nothing.sock)\n")
    assert "Compiling" not in r.out
    assert not list((tmp_path / "vx").iterdir())


# Sleeps for the duration in its query's sleep parameter, then says what it got.
SLEEPY_HANDLER = """package function

import (
	"net/http"
	"net/url"
	"time"

	handler "github.com/openfaas/templates-sdk/go-http"
)

func Handle(req handler.Request) (handler.Response, error) {
	query, _ := url.ParseQuery(req.QueryString)
	if pause, err := time.ParseDuration(query.Get("sleep")); err == nil {
		time.Sleep(pause)
	}
	return handler.Response{Body: []byte("handled " + req.Method + " " + string(req.Body)),
		StatusCode: http.StatusCreated}, nil
}
"""


def request(port, path="/", body=None, seconds=20):
    """(status, body) of one request to the container, retried until its port answers."""
    import urllib.error
    import urllib.request
    import time
    deadline = time.monotonic() + seconds
    while True:
        try:
            req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=body,
                                         headers={"Content-Type": "application/json"})
            with urllib.request.urlopen(req, timeout=30) as reply:
                return reply.status, reply.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def test_a_go_function_is_compiled_and_answers_itself(tmp_path, platform, engine):
    fn = FunctionFolder(tmp_path, platform, engine, name="gofn", lang="go")
    try:
        r, port = start_function(fn, "-t", "10", timeout=900)
        assert r.status == 0, (r.out, r.err)
        assert request(port) == (200, b"Hello from GO by Vexa!")
        assert request(port, "/?x=1", b'{"a":1}') == (200, b'{"a":1}')
        assert fn.run("function", "stop").status == 0
        assert wait_gone(engine, fn.container() or "vx-none")

        # The time limit of the start applies: a request past it is cut off by the watchdog.
        (fn.folder / "handler.go").write_text(SLEEPY_HANDLER)
        r, port = start_function(fn, "-t", "10", timeout=600)
        assert r.status == 0, (r.out, r.err)
        assert request(port, "/?sleep=10ms", b"in time") == (201, b"handled POST in time")
        status, body = request(port, "/?sleep=12s", b"late", seconds=30)
        assert status == 504, body
        assert fn.run("function", "stop").status == 0
        assert wait_gone(engine, fn.container() or "vx-none")

        # A handler that does not compile fails the build for real.
        (fn.folder / "handler.go").write_text("package function\n\nfunc Handle( {\n")
        r = fn.run("--plain", "function", "start", "-p", str(free_port()), timeout=600)
        assert r.status == 1
        assert "🧩 Compiling image... [FAIL]" in r.out
        assert fn.container() is None
    finally:
        name = fn.container()
        if name:
            engine.docker("rm", "-f", name)


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM])
def test_an_interrupt_during_the_build_leaves_nothing_behind(fn, engine, tmp_path, sig):
    clear_slow_build(engine)
    (fn.folder / ".buildx-slow").write_text("120\n")
    proc = fn.popen("function", "start", "-p", str(free_port()))
    builder = slow_build_pid(engine)
    proc.send_signal(sig)  # vxcli alone, as `kill` does: the builder is not signalled with it
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == -sig, (out, err)
    assert b"Running" not in out
    assert gone(builder)
    assert list((tmp_path / "vx").iterdir()) == []
    assert fn.container() is None


def test_a_folder_an_ended_run_left_is_removed_by_the_next(fn, engine, tmp_path):
    clear_slow_build(engine)
    (fn.folder / ".buildx-slow").write_text("120\n")
    proc = fn.popen("function", "start", "-p", str(free_port()))
    builder = slow_build_pid(engine)
    proc.kill()  # nothing can be done on the way out of this one
    proc.communicate(timeout=30)
    os.kill(builder, signal.SIGTERM)
    assert gone(builder)
    left = sorted(p.name for p in (tmp_path / "vx").iterdir())
    assert len(left) == 2 and left[1] == left[0] + ".lock", left

    (fn.folder / ".buildx-slow").unlink()
    r, _ = start_function(fn)
    assert r.status == 0, (r.out, r.err)
    assert list((tmp_path / "vx").iterdir()) == []


def test_an_ignored_interrupt_lets_the_build_go_on(fn, engine):
    clear_slow_build(engine)
    (fn.folder / ".buildx-slow").write_text("2\n")
    port = free_port()
    # As `nohup` or a script's background job leaves it: whoever started the program chose so.
    proc = subprocess.Popen([BIN, "function", "start", "-p", str(port)], cwd=fn.folder,
                            env=fn.ws.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
    builder = slow_build_pid(engine)
    proc.send_signal(signal.SIGHUP)
    out, err = proc.communicate(timeout=120)
    assert proc.returncode == 0, (out, err)
    assert gone(builder)
    assert b"hello from the stand-in" in http_get(port)


def test_a_flood_of_build_output_is_kept_bounded(fn, platform, tmp_path):
    """400 MB of builder output: memory stays flat under a limit far below it, and the analysis
    gets the log's beginning and end with a line saying what was left out."""
    import resource
    from vx import BIN, BUILD_DIR
    if "VX_SANITIZE:BOOL=ON" in (BUILD_DIR / "CMakeCache.txt").read_text():
        pytest.skip("the sanitizers reserve more address space than the limit")
    (fn.folder / ".buildx-fail").write_text("main.go:1: the last words\n")
    (fn.folder / ".buildx-flood").write_text("400")
    limit = 256 * 1048576  # of heap, for vxcli and the commands it runs

    def cap():
        resource.setrlimit(resource.RLIMIT_DATA, (limit, limit))
    import base64
    from engine_env import AI_TOKEN
    env = dict(fn.ws.env, VX_AI_URL=f"{platform.url}/ai/v1",
               VX_AI_TOKEN=base64.b64encode(AI_TOKEN.encode()).decode())
    # Without --plain: the log is read only for a live build.
    proc = subprocess.run([BIN, "function", "start", "-p", str(free_port())],
                          cwd=fn.folder, env=env, capture_output=True, timeout=600,
                          preexec_fn=cap)
    out = proc.stdout.decode(errors="replace")
    assert proc.returncode == 1, (out, proc.stderr[-2000:])
    assert "] → generating error report, please wait...\n" in out
    asked = [q for q in platform.requests() if q["path"].endswith("/chat/completions")]
    assert len(asked) == 1
    print("analysis request", len(asked[0]["body"]), "bytes")
    assert len(asked[0]["body"]) < 1048576
    log = json.loads(asked[0]["body"])["messages"][0]["content"]
    assert "#1 [internal] load build definition from Dockerfile" in log
    assert "main.go:1: the last words" in log
    assert " of build output left out ...]" in log
