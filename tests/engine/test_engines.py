"""The local run (start, status, info, logs, stop), the watch and the publisher's run on every
kind of engine users point vxcli at: dockerd by its socket, over plain TCP, over TLS named by
DOCKER_TLS_VERIFY/DOCKER_CERT_PATH, by `docker context use` and by DOCKER_CONTEXT, and Podman's
Docker-compatible service."""
import json
import re
import subprocess
import time
import urllib.request
import uuid

import pytest

from engine_env import deploy_env
from engine_kinds import Podman, TcpForwarder, View, tls_context
from engine_proxy import EngineProxy
from local_platform import Platform
from local_run import (FunctionFolder, http_get, read_until, start_function,
                       wait_gone)
from test_watch import NEW_VERSION, Watch
from vx import Workspace

KINDS = ["dockerd socket", "dockerd tcp", "dockerd tls variables", "dockerd tls context",
         "dockerd DOCKER_CONTEXT", "podman"]
STOPPED = "✋ Stopping existing container...\n😎 Function successfully stopped!\n"
NONE_RUNNING = "🧐 You don't have any function running!"


@pytest.fixture(scope="session")
def podman(engine):
    p = Podman(engine.root / "podman", engine.registry, engine.root / "busybox.tar")
    try:
        yield p.start()
    finally:
        p.stop()


@pytest.fixture(scope="session")
def forwarder(engine):
    f = TcpForwarder(str(engine.socket))
    yield f
    f.close()


@pytest.fixture(scope="session")
def contexts(engine):
    """Two configuration folders holding the TLS context: one made current with `docker context
    use`, one left on the default context for DOCKER_CONTEXT to pick."""
    used = tls_context(engine, engine.tls, "vxtls")
    env = dict(subprocess.os.environ, DOCKER_CONFIG=str(used))
    env.pop("DOCKER_HOST", None)
    subprocess.run(["docker", "context", "use", "vxtls"], env=env, check=True,
                   capture_output=True)
    picked = tls_context(engine, engine.tls, "vxpick")
    return used, picked


def view_of(kind, engine, request):
    if kind == "dockerd socket":
        return View(engine, kind, {})
    if kind == "dockerd tcp":
        return View(engine, kind, {"DOCKER_HOST": request.getfixturevalue("forwarder").host})
    if kind == "dockerd tls variables":
        return View(engine, kind, {"DOCKER_HOST": engine.tls.host, "DOCKER_TLS_VERIFY": "1",
                                   "DOCKER_CERT_PATH": str(engine.tls.certs)})
    used, picked = request.getfixturevalue("contexts")
    if kind == "dockerd tls context":
        return View(engine, kind, {"DOCKER_CONFIG": str(used)}, unset=("DOCKER_HOST",))
    if kind == "dockerd DOCKER_CONTEXT":
        return View(engine, kind, {"DOCKER_CONFIG": str(picked), "DOCKER_CONTEXT": "vxpick"},
                    unset=("DOCKER_HOST",))
    return request.getfixturevalue("podman")


@pytest.fixture(params=KINDS)
def target(request, engine):
    return view_of(request.param, engine, request)


@pytest.fixture
def fn(tmp_path, platform, target):
    f = FunctionFolder(tmp_path, platform, target)
    (f.folder / "answer.txt").write_text("one\n")
    yield f
    name = f.container()
    if name:
        target.docker("rm", "-f", name)


def test_the_engine_seen_is_the_one_named(target, engine):
    """The TLS kinds really go through the TLS listener: the docker command itself agrees."""
    r = target.docker("version", "--format", "{{.Server.Version}}")
    assert r.returncode == 0, r.stderr


def test_start_status_info_logs_stop(fn, target):
    r, port = start_function(fn)
    assert r.status == 0, (r.out, r.err)
    assert r.out.splitlines()[-1] == f"🔗 Running → http://localhost:{port}"
    assert b"answer: one" in http_get(port)
    name = fn.container()
    assert name is not None
    bindings = json.loads(target.docker("inspect", name).stdout)[0]["HostConfig"]["PortBindings"]
    assert bindings["8080/tcp"][0]["HostIp"] == "127.0.0.1"
    assert bindings["8080/tcp"][0]["HostPort"] == str(port)

    r = fn.run("status")
    assert r.status == 0, r.err
    assert any(re.search(rf"🌱 Name → hello \| 🔆 Language → py \| 🧭 Port → {port}$", line)
               for line in r.out.splitlines()), r.out
    listed = json.loads(fn.run("status", "--json").out)
    assert [(f["name"], f["port"]) for f in listed["results"]] == [("hello", port)]
    assert fn.run("function", "info").out.splitlines()[-1] == "📦 Running → true"

    # The port pre-check sees the running function on this engine too.
    r = fn.run("function", "start", "-p", str(port))
    assert r.status == 0 and STOPPED in r.out, (r.out, r.err)

    logs = fn.popen("function", "logs")
    try:
        assert b"tick" in read_until(logs.stdout, b"tick", seconds=60)
    finally:
        logs.kill()
        logs.wait()

    r = fn.run("function", "stop")
    assert (r.status, r.out) == (0, "👷 Verifying configuration...\n" + STOPPED), r.err
    assert wait_gone(target, name)
    r = fn.run("status")
    assert (r.status, r.out.splitlines()[1]) == (0, NONE_RUNNING), r.err
    assert fn.run("function", "info").out.splitlines()[-1] == "📦 Running → false"


def test_a_port_taken_by_another_function_is_seen_before_the_build(fn, target, tmp_path,
                                                                  platform):
    r, port = start_function(fn)
    assert r.status == 0, (r.out, r.err)
    (tmp_path / "other").mkdir()
    other = FunctionFolder(tmp_path / "other", platform, target, name="other")
    r = other.run("function", "start", "-p", str(port))
    assert r.status == 1
    assert r.err.endswith(f"🧭 Port {port} is already in use!\n")
    assert "Compiling" not in r.out


def test_watch_puts_each_edit_in_place(fn, target):
    # The watch's function answers with a token of this test, so that no other program on the
    # port is taken for it.
    fn.token = uuid.uuid4().hex[:12]
    (fn.folder / "answer.txt").write_text(f"{fn.token} one\n")
    watch = Watch(fn)
    try:
        assert watch.answer() == "one"
        (fn.folder / "answer.txt").write_text(f"{fn.token} two\n")
        watch.wait_for(NEW_VERSION, seconds=300)
        watch.wait_answer("two")
        (fn.folder / "answer.txt").write_text(f"{fn.token} three\n")
        watch.wait_for(NEW_VERSION, times=2, seconds=300)
        watch.wait_answer("three")
        assert not [line for line in watch.lines if "Error running container" in line]
        assert watch.end() == 0
    finally:
        watch.close()
    assert fn.container() is None


def deploy_view(kind, engine, proxy):
    """The engine reached the way `kind` names, with the proxy in place of the engine: plain
    TCP or TLS (the test CA's engine certificate, a client certificate required) in front of
    the proxy's socket, by variables or by a docker context whose endpoint is that listener.
    Returns the view and the listener to close."""
    if kind == "dockerd socket":
        return View(engine, kind, {"DOCKER_HOST": proxy.host}), None
    if kind == "dockerd tcp":
        front = TcpForwarder(proxy.path)
        return View(engine, kind, {"DOCKER_HOST": front.host}), front
    front = TcpForwarder(proxy.path, tls=engine.tls)
    if kind == "dockerd tls variables":
        return View(engine, kind, {"DOCKER_HOST": front.host, "DOCKER_TLS_VERIFY": "1",
                                   "DOCKER_CERT_PATH": str(engine.tls.certs)}), front
    # A context name of its own for each run: the folders live as long as the engine.
    name = "vxdeploy" + uuid.uuid4().hex[:8]
    config = tls_context(engine, engine.tls, name, host=front.host)
    if kind == "dockerd tls context":
        env = dict(subprocess.os.environ, DOCKER_CONFIG=str(config))
        env.pop("DOCKER_HOST", None)
        subprocess.run(["docker", "context", "use", name], env=env, check=True,
                       capture_output=True)
        return View(engine, kind, {"DOCKER_CONFIG": str(config)}, unset=("DOCKER_HOST",)), front
    return View(engine, kind, {"DOCKER_CONFIG": str(config), "DOCKER_CONTEXT": name},
                unset=("DOCKER_HOST",)), front


@pytest.fixture
def deploy_target(request, engine, images):
    """The engine a deploy runs on, behind the proxy that clears Privileged (the sandbox allows
    no privileged container), with the publisher and utility images in the shared mirror:
    (the engine itself, the view vxcli reaches it through, the proxy)."""
    kind = request.param
    if kind == "podman":
        base = request.getfixturevalue("podman")
        proxy = EngineProxy(str(base.socket), str(engine.root / "p-podman.sock"))
        view, front = View(base, kind, {"DOCKER_HOST": proxy.host}), None
    else:
        base = engine
        proxy = EngineProxy(str(engine.socket), str(engine.root / f"p{KINDS.index(kind)}.sock"))
        view, front = deploy_view(kind, engine, proxy)
    try:
        yield base, view, proxy
    finally:
        if front is not None:
            front.close()
        proxy.close()


@pytest.mark.parametrize("deploy_target", KINDS, indirect=True)
def test_deploy_runs_the_utilities_and_the_publisher(deploy_target, engine, tmp_path):
    base, view, proxy = deploy_target
    platform = Platform.start(registry="http://" + engine.registry)
    try:
        env = dict(deploy_env(base, proxy, platform), **view.env)
        for name in view.unset:
            env.pop(name, None)
        w = Workspace(tmp_path, env=env)
        assert w.run("login", "-k", platform.api_key).status == 0
        assert w.run("function", "init", "-n", "hello", "-l", "py", "-d", "",
                     "--offline").status == 0
        view.docker("buildx", "rm", "-f", "vexa")
        # Several runs: the waits on the utility and publisher containers must never race
        # their removal.
        for _ in range(3):
            # Forget that the emulators were set up, so that every run sets them up again.
            w.write_config(w.config_text().replace("emulator: true", "emulator: false"))
            r = w.run("--plain", "function", "deploy", cwd=w.cwd / "hello", timeout=300)
            assert (r.status, r.err) == (0, ""), r.out
            assert "🔩 binfmt [OK]" in r.out.splitlines()
            pushed = [line for line in r.out.splitlines() if line.startswith("🚚 Pushing")]
            tag = re.fullmatch(r"🚚 Pushing image to registry\.\.\. \[([0-9a-f]{12})\]",
                               pushed[0]).group(1)
            assert tag
            assert "emulator: true" in w.config_text()
        # Every run went through the proxy: it saw the publisher of each.
        assert sum(c["body"].get("Image") == "vexalabs/publisher" for c in proxy.creates) == 3
        # Nothing of the runs is left behind on the engine.
        left = base.docker("ps", "-a", "--format", "{{.Image}}").stdout.split()
        assert not [image for image in left if "publisher" in image or "binfmt" in image], left
    finally:
        platform.stop()
