"""Rust runtime wrapper: built with cargo as the image's build stage does, run on loopback."""

import json
import os
import re
import shutil
import subprocess
import tomllib
from pathlib import Path

import pytest

import runtime

# The wrapper's port is fixed (the image's upstream_url names it).
PORT = 3000
STAGE_ROOT = "/home/rust"

INSPECT_HANDLER = """use hyper::{body, Body, Request, Response};

pub type Error = Box<dyn std::error::Error + Send + Sync>;

pub async fn handle(req: Request<Body>) -> Result<Response<Body>, Error> {
    eprintln!("handler called");
    if req.headers().contains_key("x-fail") {
        return Err("handler refused the request".into());
    }
    let method = req.method().to_string();
    let target = req.uri().to_string();
    let bytes = body::to_bytes(req.into_body()).await?;
    let text = format!("{} {} {}", method, target, String::from_utf8_lossy(&bytes));
    Ok(Response::builder()
        .status(202)
        .header("X-Handler", "inspect")
        .body(Body::from(text))?)
}
"""


def cargo_target_dir():
    # Shared between runs: compiling hyper and tokio takes minutes, relinking the wrapper seconds.
    path = runtime.build_dir() / "cargo-target-templates"
    path.mkdir(parents=True, exist_ok=True)
    return path


def builder_steps(text):
    """(workdir, command) of the builder stage's cargo steps, paths relative to /home/rust."""
    steps, inside, workdir = [], False, ""
    for name, args in runtime.dockerfile_instructions(text):
        if name == "FROM":
            inside = args.split()[-1] == "builder"
        elif inside and name == "WORKDIR":
            assert args.startswith(STAGE_ROOT), args
            workdir = args[len(STAGE_ROOT):].lstrip("/")
        elif inside and name == "RUN" and "cargo" in args:
            steps.append((workdir, args))
    assert steps, "the builder stage runs no cargo step"
    return steps


@pytest.fixture(scope="module")
def cargo():
    return runtime.require_tool("cargo", "the Rust wrapper is built with cargo")


@pytest.fixture(scope="module")
def built(cargo, tmp_path_factory):
    """{variant: (build directory, program)}, each built once per session."""
    cache = {}

    def get(variant):
        if variant in cache:
            return cache[variant]
        work = tmp_path_factory.mktemp(f"rs-{variant}")
        build = runtime.layout_build_dir("rs", work)
        if variant == "inspect":
            (build / "function" / "src" / "lib.rs").write_text(INSPECT_HANDLER)
        env = {**os.environ, "CARGO_TARGET_DIR": str(cargo_target_dir()),
               "CARGO_BUILD_JOBS": "2", "CARGO_TERM_COLOR": "never"}
        log = work / "cargo.log"
        for workdir, command in builder_steps((build / "Dockerfile").read_text()):
            with open(log, "ab") as out:
                done = subprocess.run(["sh", "-c", command], cwd=build / workdir, env=env,
                                      stdout=out, stderr=subprocess.STDOUT)
            if done.returncode:
                pytest.fail(f"{command} failed:\n{log.read_text(errors='replace')[-4000:]}",
                            pytrace=False)
        # The target folder is shared, so the next variant's build overwrites this program.
        program = work / "main"
        shutil.copy2(cargo_target_dir() / "release" / "main", program)
        cache[variant] = (build, program)
        return cache[variant]

    return get


@pytest.fixture
def serve(built, tmp_path):
    procs = []

    def start(variant):
        if not runtime.port_is_free(PORT):
            pytest.fail(f"port {PORT} is taken; the Rust wrapper only listens there",
                        pytrace=False)
        _, program = built(variant)
        log = tmp_path / f"{variant}.log"
        procs.append(runtime.start_server([str(program)], PORT, cwd=program.parent, log=log))
        return log

    yield start
    for proc in procs:
        runtime.stop_server(proc)


@pytest.mark.parametrize("method, path, body, headers", [
    ("GET", "/", None, {}),
    ("POST", "/", b"", {}),
    ("POST", "/some/path?x=1", b"ignored by the starter", {"Content-Type": "application/json"}),
])
def test_starter_handler(serve, method, path, body, headers):
    serve("starter")
    status, got_headers, got_body = runtime.request(PORT, method, path, body, headers)
    assert (status, got_headers.get("Content-Type"), got_body) == \
        (200, "text/plain", b"Hello from RUST by Vexa!")


@pytest.mark.parametrize("method", ["GET", "POST"])
def test_ready_answers_without_calling_the_handler(serve, method):
    log = serve("inspect")
    status, _, body = runtime.request(PORT, method, "/_/ready")
    assert (status, body) == (200, b"Ok")
    assert "handler called" not in log.read_text()


@pytest.mark.parametrize("path, body, headers, status, expected", [
    ("/fn?a=1&b=2", b"payload", {}, 202, b"PUT /fn?a=1&b=2 payload"),
    ("/_/ready/more", b"", {}, 202, b"PUT /_/ready/more "),
    ("/", b"x", {"X-Fail": "1"}, 500, b"handler refused the request"),
])
def test_every_other_path_goes_to_the_handler(serve, path, body, headers, status, expected):
    log = serve("inspect")
    got_status, _, got_body = runtime.request(PORT, "PUT", path, body, headers)
    assert (got_status, got_body) == (status, expected)
    assert "handler called" in log.read_text()


def test_bind_failure_is_reported(built, tmp_path):
    _, program = built("starter")
    with runtime.serving([str(program)], PORT, cwd=program.parent, log=tmp_path / "first.log"):
        done = subprocess.run([str(program)], capture_output=True, text=True, timeout=30)
    assert done.returncode != 0
    assert done.stderr.startswith("server error: ")


def test_build_image_compiles_the_resolved_crates(built, cargo):
    """Crates resolved today must not need a newer compiler than the image's build stage has."""
    build, _ = built("starter")
    text = (build / "Dockerfile").read_text()
    match = re.search(r"^FROM\s.*\brust:(\d+)\.(\d+)(?:\.\d+)?-alpine\b", text, re.M)
    assert match, "the builder stage is not an official rust alpine image"
    image = (int(match[1]), int(match[2]))
    # Only the crates of this machine's platform were downloaded by the build; crates that
    # only other systems use (Windows, WASI...) are neither in the cache nor in the image.
    rustc = subprocess.run([str(Path(cargo).with_name("rustc")), "-vV"],
                           capture_output=True, text=True, check=True).stdout
    host = re.search(r"^host: (\S+)$", rustc, re.M)[1]
    meta = json.loads(subprocess.run(
        [cargo, "metadata", "--format-version", "1", "--offline", "--filter-platform", host],
        cwd=build / "main",
        env={**os.environ, "CARGO_TARGET_DIR": str(cargo_target_dir())},
        capture_output=True, text=True, check=True).stdout)
    too_new = [f"{p['name']} {p['version']} needs {p['rust_version']}"
               for p in meta["packages"] if p.get("rust_version")
               and tuple(int(x) for x in p["rust_version"].split(".")[:2]) > image]
    assert not too_new, f"rust:{image[0]}.{image[1]} cannot build: {too_new}"


@pytest.mark.parametrize("kind, manifest, name, deps", [
    ("source", "main/Cargo.toml", "main", {"handler", "hyper", "tokio", "futures"}),
    ("template", "Cargo.toml", "handler", {"hyper", "tokio"}),
])
def test_manifests(tmp_path, kind, manifest, name, deps):
    runtime.export(kind, "rs", tmp_path)
    data = tomllib.loads((tmp_path / manifest).read_text())
    package = data["package"]
    assert (package["name"], package["version"], package["edition"]) == (name, "0.1.0", "2021")
    assert package["authors"] == ["Vexa <support@vexa.cloud>"]
    assert set(data["dependencies"]) == deps
    for crate, version in (("hyper", "0.14"), ("tokio", "1")):
        assert data["dependencies"][crate] == {"version": version, "features": ["full"]}
    if name == "main":
        assert data["dependencies"]["handler"] == {"path": "../function"}
        assert data["dependencies"]["futures"] == "0.3"
