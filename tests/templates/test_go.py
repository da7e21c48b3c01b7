"""Go runtime wrapper: built with the build stage's own steps, run natively on loopback."""

import json
import os
import shlex
import signal
import subprocess
import time
from pathlib import Path

import pytest

import runtime

# The wrapper's port is fixed (the image's upstream_url names it), so these servers run one
# after another.
PORT = 8082
STAGE_ROOT = "/go/src/handler"

SDK = "github.com/openfaas/templates-sdk/go-http"

# Without it every stopped server would sit out the default ten-second drain wait.
QUICK_EXIT = {**os.environ, "healthcheck_interval": "0"}


def go_env():
    env = dict(os.environ)
    # The build directory's own go.work must be the workspace, whatever the caller's shell says.
    env.pop("GOWORK", None)
    return env


def dockerfile_text(build):
    return (Path(build) / "Dockerfile").read_text()


def build_stage(text):
    """Instructions of the stage named build that come after its COPY of the build context."""
    stage, inside, copied = [], False, False
    for name, args in runtime.dockerfile_instructions(text):
        if name == "FROM":
            inside = args.split()[-1] == "build"
            continue
        if not inside:
            continue
        if name == "COPY" and not args.startswith("--from"):
            copied = True
            continue
        if copied:
            stage.append((name, args))
    return stage


def go_work_step(text):
    steps = [args for name, args in build_stage(text) if name == "RUN" and "go.work" in args]
    assert len(steps) == 1, steps
    return steps[0]


def run_build_stage(build, log):
    """Runs the build stage's steps natively, the build directory standing for /go/src/handler."""
    build = Path(build)
    env = go_env()
    goos, goarch = subprocess.run(["go", "env", "GOOS", "GOARCH"], capture_output=True,
                                  text=True, check=True, env=env).stdout.split()
    env.update(TARGETOS=goos, TARGETARCH=goarch, TARGETPLATFORM=f"{goos}/{goarch}",
               BUILDPLATFORM=f"{goos}/{goarch}")
    cwd = build
    for name, args in build_stage(dockerfile_text(build)):
        if name == "WORKDIR":
            assert args.startswith(STAGE_ROOT), args
            cwd = build / args[len(STAGE_ROOT):].lstrip("/")
        elif name in ("ENV", "ARG"):
            key, _, value = args.partition("=")
            value = shlex.split(value)[0] if value.strip() else ""
            # Empty build arguments stand for "not given": the machine's Go settings apply.
            if value:
                env[key] = value
        elif name == "RUN":
            with open(log, "ab") as out:
                out.write(f"$ {args}\n".encode())
                out.flush()
                done = subprocess.run(["sh", "-c", args], cwd=cwd, env=env, stdout=out,
                                      stderr=subprocess.STDOUT)
            if done.returncode:
                pytest.fail(f"build step failed ({done.returncode}): {args}\n"
                            f"{Path(log).read_text(errors='replace')[-4000:]}", pytrace=False)
    handler = build / "handler"
    assert handler.is_file(), "the build stage made no handler program"
    return handler


# Alternative handlers for the contract cases the starter cannot show.
HANDLERS = {
    "inspect": """package function

import (
	"encoding/json"
	"net/http"

	handler "github.com/openfaas/templates-sdk/go-http"
)

func Handle(req handler.Request) (handler.Response, error) {
	body, _ := json.Marshal(map[string]any{
		"method":  req.Method,
		"query":   req.QueryString,
		"header":  req.Header.Get("X-Probe"),
		"body":    string(req.Body),
		"context": req.Context() != nil && req.Context().Err() == nil,
	})
	return handler.Response{
		Body:       body,
		StatusCode: http.StatusCreated,
		Header:     http.Header{"X-Handler": {"inspect"}, "Content-Type": {"application/json"}},
	}, nil
}
""",
    "error": """package function

import (
	"errors"
	"net/http"

	handler "github.com/openfaas/templates-sdk/go-http"
)

func Handle(req handler.Request) (handler.Response, error) {
	return handler.Response{
		Body:       []byte("partial"),
		StatusCode: http.StatusAccepted,
		Header:     http.Header{"X-Handler": {"error"}},
	}, errors.New("handler was called and failed")
}
""",
    "status-zero": """package function

import handler "github.com/openfaas/templates-sdk/go-http"

func Handle(req handler.Request) (handler.Response, error) {
	return handler.Response{Body: []byte("no status")}, nil
}
""",
}


@pytest.fixture(scope="module")
def go_tool():
    return runtime.require_tool("go", "the Go wrapper is built with the Go toolchain")


@pytest.fixture(scope="module")
def built(go_tool, tmp_path_factory):
    """handler program per handler variant ("starter" or a key of HANDLERS), built once."""
    cache = {}

    def get(variant):
        if variant not in cache:
            work = tmp_path_factory.mktemp(f"go-{variant}")
            build = runtime.layout_build_dir("go", work)
            if variant != "starter":
                (build / "function" / "handler.go").write_text(HANDLERS[variant])
            cache[variant] = run_build_stage(build, work / "build.log")
        return cache[variant]

    return get


@pytest.fixture
def serve(built, tmp_path):
    """Starts the wrapper built with a handler variant on port 8082; stops it afterwards."""
    procs = []

    def start(variant, env=None):
        if not runtime.port_is_free(PORT):
            pytest.fail(f"port {PORT} is taken; the Go wrapper only listens there", pytrace=False)
        handler = built(variant)
        log = tmp_path / f"{variant}.log"
        proc = runtime.start_server([str(handler)], PORT, cwd=handler.parent,
                                    env={**QUICK_EXIT, **(env or {})}, log=log)
        procs.append(proc)
        return proc, log

    yield start
    for proc in procs:
        runtime.stop_server(proc)


# --- go.work rewrite step -------------------------------------------------------------------

GO_WORK = "go {}\n\nuse (\n\t.\n\t./function\n)\n"


@pytest.mark.parametrize("go_mod, version", [
    ("module handler\n\ngo 1.23\n", "1.23.0"),
    ("module handler\n\ngo 1.23.4\n", "1.23.4"),
    ("module handler\r\n\r\ngo 1.23\r\n", "1.23.0"),
    ("module handler\n\ntoolchain go1.24.1\n\ngo 1.22 // pinned\n", "1.22.0"),
    ("module handler\n\ngo 1.21rc1\n", "1.21rc1"),
])
def test_go_work_step_writes_version_and_both_modules(tmp_path, go_mod, version):
    step = go_work_step(runtime.source_dir().joinpath(
        "templates/source/go/Dockerfile.stub").read_text())
    (tmp_path / "go.mod").write_text(go_mod, newline="")
    (tmp_path / "go.work").write_text("stale\n")
    subprocess.run(["sh", "-c", step], cwd=tmp_path, check=True)
    assert (tmp_path / "go.work").read_text() == GO_WORK.format(version)


@pytest.mark.parametrize("go_mod", [
    "module handler\n",
    "module handler\n\n// go 1.23\n",
    "module handler\n\n  go 1.23\n",
])
def test_go_work_step_fails_without_go_line(tmp_path, go_mod):
    step = go_work_step(runtime.source_dir().joinpath(
        "templates/source/go/Dockerfile.stub").read_text())
    (tmp_path / "go.mod").write_text(go_mod)
    done = subprocess.run(["sh", "-c", step], cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode != 0
    assert not (tmp_path / "go.work").exists()
    assert "go version" in done.stderr


def test_go_work_step_reproduces_the_stored_go_work(tmp_path):
    runtime.export("source", "go", tmp_path)
    stored = (tmp_path / "go.work").read_text()
    subprocess.run(["sh", "-c", go_work_step((tmp_path / "Dockerfile").read_text())],
                   cwd=tmp_path, check=True)
    assert (tmp_path / "go.work").read_text() == stored == GO_WORK.format("1.23.0")


# --- module pins ----------------------------------------------------------------------------

def go_sum_lines(path):
    """{(module, version): {"Sum": h1, "GoModSum": h1}} from a go.sum file."""
    pins = {}
    for line in Path(path).read_text().splitlines():
        module, version, digest = line.split()
        key = "GoModSum" if version.endswith("/go.mod") else "Sum"
        pins.setdefault((module, version.removesuffix("/go.mod")), {})[key] = digest
    return pins


@pytest.mark.parametrize("kind", ["source", "template"])
def test_go_sum_lines_match_the_module_proxy(go_tool, tmp_path, kind):
    runtime.export(kind, "go", tmp_path)
    pins = go_sum_lines(tmp_path / "go.sum")
    assert len(pins) == 1 and all(len(d) == 2 for d in pins.values()), pins
    for (module, version), digests in pins.items():
        done = subprocess.run([go_tool, "mod", "download", "-json", f"{module}@{version}"],
                              cwd=tmp_path, env={**go_env(), "GOWORK": "off", "GOFLAGS": ""},
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stdout + done.stderr
        info = json.loads(done.stdout)
        assert digests == {"Sum": info["Sum"], "GoModSum": info["GoModSum"]}


def test_starter_go_sum_is_what_go_mod_tidy_keeps(go_tool, tmp_path):
    runtime.export("template", "go", tmp_path)
    stored = (tmp_path / "go.sum").read_text()
    assert f"require {SDK} v0.0.0-20220408082716-5981c545cb03" in \
        (tmp_path / "go.mod").read_text()
    subprocess.run([go_tool, "mod", "tidy"], cwd=tmp_path, env={**go_env(), "GOWORK": "off"},
                   check=True, capture_output=True)
    assert (tmp_path / "go.sum").read_text() == stored


# --- the wrapper server ---------------------------------------------------------------------

def test_ready_answers_without_calling_the_handler(serve):
    _, log = serve("error")
    status, _, body = runtime.request(PORT, "GET", "/_/ready")
    assert (status, body) == (200, b"")
    assert "handler was called" not in log.read_text()
    assert runtime.request(PORT, "GET", "/")[0] == 500
    assert "handler was called and failed" in log.read_text()


@pytest.mark.parametrize("method, body, headers, status, content_type, expected", [
    ("GET", None, {}, 200, "text/plain; charset=utf-8", b"Hello from GO by Vexa!"),
    ("POST", b"", {}, 200, "text/plain; charset=utf-8", b"Hello from GO by Vexa!"),
    ("POST", b'{"a": 1}', {"Content-Type": "application/json"}, 200, "application/json",
     b'{"a": 1}'),
    ("PUT", b"\x00\x01binary\xff", {"Content-Type": "application/octet-stream"}, 200,
     "application/octet-stream", b"\x00\x01binary\xff"),
    ("POST", b"plain words", {"Content-Type": "text/csv"}, 200, "text/csv", b"plain words"),
    # Without a Content-Type to echo, the server's own detection names the body.
    ("POST", b"<html><body>hi</body></html>", {}, 200, "text/html; charset=utf-8",
     b"<html><body>hi</body></html>"),
])
def test_starter_handler(serve, method, body, headers, status, content_type, expected):
    serve("starter")
    got_status, got_headers, got_body = runtime.request(PORT, method, "/any/path", body, headers)
    assert (got_status, got_headers.get("Content-Type"), got_body) == \
        (status, content_type, expected)


def test_request_record_and_response_record(serve):
    serve("inspect")
    status, headers, body = runtime.request(PORT, "PATCH", "/p?a=1&b=two%20words", b"payload",
                                            {"X-Probe": "seen", "Content-Type": "text/plain"})
    assert status == 201
    assert headers.get("X-Handler") == "inspect"
    assert headers.get("Content-Type") == "application/json"
    assert json.loads(body) == {"method": "PATCH", "query": "a=1&b=two%20words", "header": "seen",
                                "body": "payload", "context": True}


@pytest.mark.parametrize("variant, status, header, body", [
    ("error", 500, ("X-Handler", "error"), b"partial"),
    ("status-zero", 200, None, b"no status"),
])
def test_status_from_handler_result(serve, variant, status, header, body):
    serve(variant)
    got_status, got_headers, got_body = runtime.request(PORT, "POST", "/", b"x")
    assert (got_status, got_body) == (status, body)
    if header:
        assert got_headers.get(header[0]) == header[1]


def test_headers_up_to_one_mebibyte(serve):
    serve("starter")
    assert runtime.request(PORT, "GET", "/", headers={"X-Big": "a" * 500_000})[0] == 200
    assert runtime.request(PORT, "GET", "/", headers={"X-Big": "a" * 1_200_000})[0] == 431


@pytest.mark.parametrize("env, wait", [
    ({"healthcheck_interval": "0"}, "0s"),
    ({"healthcheck_interval": "300ms"}, "300ms"),
    ({"healthcheck_interval": "1"}, "1s"),
    ({"healthcheck_interval": "junk", "write_timeout": "1"}, "1s"),
    ({"healthcheck_interval": "-1", "write_timeout": "500ms"}, "500ms"),
    ({"write_timeout": "nonsense", "healthcheck_interval": ""}, "10s"),
])
def test_sigterm_waits_then_exits(serve, env, wait):
    proc, log = serve("starter", env)
    proc.send_signal(signal.SIGTERM)
    if wait == "10s":
        # The server keeps answering during the wait; sitting out all ten seconds proves nothing
        # more.
        time.sleep(0.5)
        assert runtime.request(PORT, "GET", "/_/ready")[0] == 200
        assert f"[entrypoint] SIGTERM: no connections in: {wait}\n" in log.read_text()
        proc.kill()
        return
    assert proc.wait(5) == 0
    text = log.read_text()
    assert f"[entrypoint] SIGTERM: no connections in: {wait}\n" in text
    assert text.rstrip().endswith("[entrypoint] Exiting.")


def test_listen_failure_is_logged_and_fatal(built, tmp_path):
    handler = built("starter")
    with runtime.serving([str(handler)], PORT, cwd=handler.parent, env=QUICK_EXIT,
                         log=tmp_path / "first.log"):
        done = subprocess.run([str(handler)], cwd=handler.parent, capture_output=True,
                              text=True, timeout=30)
    assert done.returncode != 0
    assert "[entrypoint] Error ListenAndServe: " in done.stderr
