"""JavaScript runtime wrapper (Express) run with node on loopback around handlers."""

import hashlib
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from runtime import (assert_answers_sample_text, build_dir, free_port,  # noqa: E402
                     layout_build_dir, request, require_tool, serving)

HELLO = b"Hello from JS by Vexa!"


def install_packages(package_json):
    """node_modules for the wrapper's package.json, installed once per manifest under the build dir."""
    digest = hashlib.sha256(package_json.read_bytes()).hexdigest()[:16]
    cache = build_dir() / "template-cache" / f"js-{digest}"
    modules = cache / "node_modules"
    if modules.is_dir():
        return modules
    npm = require_tool("npm", "the JavaScript wrapper's packages come from the npm registry")
    staging = cache.with_name(cache.name + f".tmp{os.getpid()}")
    shutil.rmtree(staging, ignore_errors=True)
    staging.mkdir(parents=True)
    shutil.copy(package_json, staging / "package.json")
    subprocess.run([npm, "install", "--no-audit", "--no-fund", "--no-package-lock",
                    "--loglevel=error"], cwd=staging, check=True, stdout=subprocess.DEVNULL)
    try:
        staging.rename(cache)
    except OSError:  # another run finished first
        shutil.rmtree(staging, ignore_errors=True)
    return modules


@pytest.fixture(scope="module")
def base_layout(tmp_path_factory):
    require_tool("node")
    build = layout_build_dir("js", tmp_path_factory.mktemp("js"))
    (build / "node_modules").symlink_to(install_packages(build / "package.json"))
    return build


@pytest.fixture
def start(base_layout, tmp_path):
    """Starts the wrapper around the starter handler or a given handler text; returns (port, log)."""
    running = []

    def run(handler=None, env=None):
        build = tmp_path / f"build{len(running)}"
        shutil.copytree(base_layout, build, symlinks=True)
        if handler is not None:
            (build / "function" / "handler.js").write_text(handler)
        log = tmp_path / f"server{len(running)}.log"
        # A port found free can be taken by another process (tests run in parallel) before
        # node listens on it: try another one then.
        for attempt in range(3):
            port = free_port()
            full_env = dict(os.environ, http_port=str(port), **(env or {}))
            ctx = serving(["node", "index.js"], port, cwd=build, env=full_env, log=log)
            try:
                ctx.__enter__()
                break
            except pytest.fail.Exception:
                if attempt == 2 or "EADDRINUSE" not in log.read_text(errors="replace"):
                    raise
        running.append(ctx)
        return port, log

    yield run
    for ctx in reversed(running):
        ctx.__exit__(None, None, None)


def test_wrapper_and_starter_manifests(base_layout):
    wrapper = json.loads((base_layout / "package.json").read_text())
    assert (wrapper["name"], wrapper["version"], wrapper["main"]) == ("vexa", "1.0.0", "index.js")
    assert wrapper["dependencies"] == {"body-parser": "^1.18.2", "express": "^4.16.2"}
    starter = json.loads((base_layout / "function" / "package.json").read_text())
    assert (starter["name"], starter["version"], starter["main"]) == ("vexa", "1.0.0",
                                                                      "handler.js")
    assert not starter.get("dependencies")


@pytest.mark.parametrize("method,path,body", [
    ("GET", "/", None),
    ("POST", "/", None),
    ("POST", "/any/path?x=1", "ignored"),
])
def test_starter_handler_answers_sample_text(start, method, path, body):
    port, log = start()
    headers = assert_answers_sample_text(port, method, path, body, HELLO)
    assert headers.get("X-Powered-By") is None
    assert f"Listening on port: {port}" in log.read_text()


def test_ready_path_does_not_call_handler(start, tmp_path):
    marker = tmp_path / "called"
    port, _ = start(f"""
module.exports = async () => {{
  require('fs').appendFileSync({json.dumps(str(marker))}, 'x')
  return 'handled'
}}
""")
    status, headers, body = request(port, "GET", "/_/ready")
    assert (status, body) == (200, b"OK")
    assert headers.get("Content-Type").startswith("text/plain")
    assert not marker.exists()
    # The same handler is reachable on every other path, so the marker does work.
    assert request(port, "GET", "/_/readyx")[2] == b"handled"
    assert marker.read_text() == "x"


# (handler body, request method, path, request body, request headers,
#  expected status, expected body, expected Content-Type prefix or None, extra headers)
HANDLER_CASES = {
    "object without context is JSON": (
        "async () => ({ a: 1, b: [true] })",
        "GET", "/", None, {}, 200, b'{"a":1,"b":[true]}', "application/json", {}),
    "array is JSON": (
        "async () => [1, 'two']",
        "POST", "/", None, {}, 200, b'[1,"two"]', "application/json", {}),
    "string keeps context headers and status": (
        "async (e, ctx) => ctx.status(201).headers({ 'Content-Type': 'text/csv', 'X-Fn': 'yes' })"
        ".succeed('a,b')",
        "GET", "/", None, {}, 201, b"a,b", "text/csv", {"X-Fn": "yes"}),
    "context headers win over JSON type": (
        "async (e, ctx) => { ctx.headers({ 'Content-Type': 'application/vnd.x+json' }); "
        "return { ok: true } }",
        "GET", "/", None, {}, 200, b'{"ok":true}', "application/vnd.x+json", {}),
    "number is sent as text": (
        "async () => 42",
        "GET", "/", None, {}, 200, b"42", None, {}),
    "undefined answers empty": (
        "async () => undefined",
        "GET", "/", None, {}, 200, b"", None, {}),
    "fail keeps a status set before": (
        "async (e, ctx) => ctx.status(404).fail('not here')",
        "GET", "/", None, {}, 404, b"not here", None, {}),
    "fail turns 200 into 500": (
        "async (e, ctx) => ctx.fail(new Error('broken'))",
        "GET", "/", None, {}, 500, b"Error: broken", None, {}),
    "rejection answers its text": (
        "async () => { throw new Error('boom') }",
        "POST", "/", None, {}, 500, b"Error: boom", None, {}),
    "rejection keeps a status set before": (
        "async (e, ctx) => { ctx.status(418); throw 'teapot' }",
        "GET", "/", None, {}, 418, b"teapot", None, {}),
    "synchronous throw answers as error": (
        "() => { throw new Error('sync') }",
        "GET", "/", None, {}, 500, b"Error: sync", None, {}),
    "callback answers": (
        "(e, ctx, cb) => { cb(undefined, 'via callback') }",
        "GET", "/", None, {}, 200, b"via callback", None, {}),
    "callback error": (
        "(e, ctx, cb) => { cb(new Error('cb failed')) }",
        "GET", "/", None, {}, 500, b"Error: cb failed", None, {}),
    "invalid status from the handler answers 500": (
        "async (e, ctx) => ctx.status(99).succeed('never')",
        "GET", "/", None, {}, 500, b"RangeError [ERR_HTTP_INVALID_STATUS_CODE]: "
                                   b"Invalid status code: 99", None, {}),
    "getters return current values": (
        "async (e, ctx) => ({ status: ctx.status(), headers: ctx.headers(), "
        "chained: ctx.status(202) === ctx })",
        "GET", "/", None, {}, 202, b'{"status":200,"headers":{},"chained":true}',
        "application/json", {}),
    "event of a JSON request": (
        "async (e) => ({ body: e.body, method: e.method, query: e.query, path: e.path, "
        "ct: e.headers['content-type'] })",
        "POST", "/a/b?x=1&y=z", '{"k":[1,2]}', {"Content-Type": "application/json"},
        200, b'{"body":{"k":[1,2]},"method":"POST","query":{"x":"1","y":"z"},"path":"/a/b",'
             b'"ct":"application/json"}', "application/json", {}),
    "body without content type is text": (
        "async (e) => ({ body: e.body, ct: e.headers['content-type'] })",
        "POST", "/", "plain words", {},
        200, b'{"body":"plain words","ct":"text/plain; charset=utf-8"}', "application/json", {}),
    "form body is parsed": (
        "async (e) => e.body",
        "POST", "/", "a=1&b=two", {"Content-Type": "application/x-www-form-urlencoded"},
        200, b'{"a":"1","b":"two"}', "application/json", {}),
}


@pytest.mark.parametrize("case", HANDLER_CASES.values(), ids=HANDLER_CASES.keys())
def test_handler_contract(start, case):
    (handler, method, path, body, req_headers, want_status, want_body, want_type,
     want_headers) = case
    port, log = start(f"'use strict'\nmodule.exports = {handler}\n")
    status, headers, text = request(port, method, path, body=body, headers=req_headers)
    assert (status, text) == (want_status, want_body)
    if want_type:
        assert headers.get("Content-Type", "").startswith(want_type)
    for name, value in want_headers.items():
        assert headers.get(name) == value
    # A second request proves the server survived, e.g. without a double answer.
    assert request(port, method, path, body=body, headers=req_headers)[0] == want_status
    assert "ERR_HTTP_HEADERS_SENT" not in log.read_text()


@pytest.mark.parametrize("handler", [
    "(e, ctx, cb) => { cb(undefined, 'first'); return 'second' }",
    "(e, ctx, cb) => { cb(undefined, 'first'); cb(undefined, 'second') }",
    "async (e, ctx) => { ctx.succeed('first'); return 'second' }",
    "async (e, ctx) => { ctx.succeed('first'); throw 'second' }",
    "async (e, ctx, cb) => { ctx.succeed('first'); ctx.fail('second') }",
])
def test_only_the_first_answer_counts(start, handler):
    port, log = start(f"module.exports = {handler}\n")
    for _ in range(2):
        assert request(port, "GET", "/")[:3:2] == (200, b"first")
    # Every answer is logged: a second answer per request would show up here.
    lines = log.read_text().splitlines()
    assert lines == [f"Listening on port: {port}", "first", "first"]


ECHO_SIZE = "async (e) => ({ raw: Buffer.isBuffer(e.body), size: e.body.length })"


@pytest.mark.parametrize("env,content_type,size,want_status,want_body", [
    ({"RAW_BODY": "true"}, "application/json", 20, 200, b'{"raw":true,"size":20}'),
    ({"RAW_BODY": "true"}, "image/png", 20, 200, b'{"raw":true,"size":20}'),
    ({"RAW_BODY": "true", "MAX_RAW_SIZE": "10b"}, "image/png", 20, 413, None),
    ({}, "application/json", 150 * 1024, 413, None),
    ({"MAX_JSON_SIZE": "1mb"}, "application/json", 150 * 1024, 200, b'{"raw":false,"size":1}'),
])
def test_body_limits_and_raw_mode(start, env, content_type, size, want_status, want_body):
    port, _ = start(f"module.exports = {ECHO_SIZE}\n", env=env)
    # A JSON array of one long string: `size` bytes, one element.
    body = '["' + "x" * (size - 4) + '"]'
    status, _, text = request(port, "POST", "/", body=body, headers={"Content-Type": content_type})
    assert status == want_status
    if want_body is not None:
        assert text == want_body
