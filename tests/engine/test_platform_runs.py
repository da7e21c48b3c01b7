"""The local platform running what was deployed to it, on the private engine: the stand-in image
answers with the request it got (see buildx/docker-buildx), so every result shows what reached
the function."""
import json
import re
import subprocess
import sys
import time
import urllib.error
import urllib.request
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from function_helpers import record  # noqa: E402
from local_platform import Platform  # noqa: E402
from vx import Workspace  # noqa: E402

from engine_env import deploy_env  # noqa: E402

LABEL = "io.vexa.local"


@pytest.fixture
def runs(engine, images, proxy, tmp_path):
    """A signed-in workspace on a platform that runs functions in the private engine."""
    proxy.creates.clear()
    proxy.fail = None
    platform = Platform.start(registry="http://" + engine.registry, env=engine.env)
    w = Workspace(tmp_path, env=deploy_env(engine, proxy, platform))
    w.platform = platform
    w.engine = engine
    try:
        assert w.run("login", "-k", platform.api_key).status == 0
        yield w
    finally:
        platform.stop()


def containers(engine, everything=False):
    """Containers this platform started: {name: id}."""
    args = ["ps", "--filter", f"label={LABEL}", "--format", "{{.Names}} {{.ID}}"]
    out = engine.docker(*args, *(["-a"] if everything else [])).stdout
    return dict(line.split() for line in out.splitlines() if line)


def api(w, method, path, body=None):
    """One request to the platform's API with the workspace's access token."""
    from function_helpers import session
    token = session(w)["access_token"]["token"]
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(w.platform.url + path, data=data, method=method,
                                     headers={"Authorization": token,
                                              "Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=60) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def wait_for(check, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError("still not so after the wait")


def builds(w, fid):
    status, body = api(w, "GET", f"/v1/build/list?functionId={fid}")
    assert status == 200
    return json.loads(body)["results"]


def tasks(w, fid):
    status, body = api(w, "GET", f"/v1/task/list?functionId={fid}&limit=100")
    assert status == 200
    return {t["id"]: t for t in json.loads(body)["results"]}


def deploy(w, folder):
    r = w.run("--plain", "function", "deploy", "--quiet", cwd=folder, timeout=240)
    assert (r.status, r.err) == (0, ""), r.out
    tag = re.search(r"registry\.\.\. \[([0-9a-f]{12})\]", r.out).group(1)
    fid = record(folder)["id"]
    build = wait_for(lambda: [b for b in builds(w, fid)
                              if b["tag"] == tag and b["status"] != "IN_PROGRESS"])
    assert build[0]["status"] == "SUCCESS", build
    return fid, tag


def invoke(w, folder, *args):
    r = w.run("--plain", "function", "invoke", *args, cwd=folder, timeout=120)
    task = re.search(r"[0-9a-f]{24}", r.out.split("⌚")[-1])
    return r, task.group(0) if task else None


def answer(status, method_target, query, body):
    """vxcli's receipt line for the stand-in's answer (which ends in a line break itself)."""
    return (f"🧾 {status} → hello from the stand-in\n{method_target}\nquery: {query}\n"
            f"body: {body}\n\n")


def test_deployed_function_runs_for_real(runs):
    w, engine = runs, runs.engine
    assert any(line.startswith("vexa-local runs functions in the Docker engine at unix://")
               for line in w.platform.stdout_lines())
    r = w.run("function", "init", "-n", "echo", "-l", "py", "-d", "", "--timeout", "10")
    assert r.status == 0, r.out
    folder = w.cwd / "echo"
    fid, tag = deploy(w, folder)
    assert engine.docker("image", "inspect", f"{engine.registry}/{fid}:{tag}").returncode == 0
    assert containers(engine) == {}  # started on first use

    # invoke with a body and a query: the function's own answer comes back as the result.
    r, task = invoke(w, folder, "-b", '{"name":"vexa"}', "-q", "x=1&y=two")
    assert r.status == 0, r.out
    assert r.out.endswith(answer(200, "POST /?x=1&y=two", "x=1&y=two", '{"name":"vexa"}')), r.out
    running = containers(engine)
    assert len(running) == 1
    (name, cid), = running.items()
    assert name.startswith("vexa-local-") and fid in name
    info = json.loads(engine.docker("inspect", cid).stdout)[0]
    assert info["Config"]["Image"] == f"{engine.registry}/{fid}:{tag}"
    assert sorted(e for e in info["Config"]["Env"] if "timeout" in e) == [
        "exec_timeout=10", "write_timeout=10"]
    host = info["HostConfig"]
    assert (host["Memory"], host["CpusetCpus"]) == (256 * 1048576, "0-0")
    assert host["PortBindings"] == {"8080/tcp": [{"HostIp": "127.0.0.1", "HostPort": ""}]}
    assert not host["Privileged"]

    # result reads the same answer again; the container is reused for the next task.
    again = w.run("--plain", "function", "result", "-i", task)
    assert again.out.endswith(answer(200, "POST /?x=1&y=two", "x=1&y=two", '{"name":"vexa"}'))
    r, failed = invoke(w, folder, "--no-body", "-q", "status=500")
    assert r.out.endswith(answer(500, "POST /?status=500", "status=500", "")), r.out
    assert containers(engine) == running

    # Past its time limit: the platform's error status, and a new container for the next task.
    r, late = invoke(w, folder, "--no-body", "-q", "sleep=14")
    assert r.status == 0, r.out
    status, detail = re.search(r"🧾 (\d+) → (.*)", r.out).groups()
    assert status == "504" and json.loads(detail)["message"] == "FUNCTION_TIMEOUT"
    assert cid not in containers(engine).values()

    listed = tasks(w, fid)
    assert {t: listed[t]["status"] for t in (task, failed, late)} == {
        task: "COMPLETED", failed: "COMPLETED", late: "TIMEOUT"}
    assert [listed[t]["resultStatus"] for t in (task, failed, late)] == [200, 500, 504]
    assert all(t["progress"] == 100 and t["completedAt"] >= t["startedAt"] >= t["issuedAt"]
               for t in listed.values())
    r = w.run("--plain", "function", "metrics", cwd=folder)
    assert "[•] CompletedTasks → 3\n" in r.out and "[•] PendingTasks → 0\n" in r.out
    assert "[•] TodayTasks → 3\n" in r.out
    r = w.run("--plain", "function", "tasks", cwd=folder)
    assert "📚 List of tasks → [3]" in r.out

    # A public endpoint: the caller's method, query and body reach the function.
    r = w.run("--plain", "function", "public", cwd=folder, input="y\n")
    url = re.search(r"🔗 (\S+)", r.out).group(1)
    request = urllib.request.Request(url + "?via=public", data=b'{"p":1}', method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as reply:
        assert reply.status == 202
        public_task = json.loads(reply.read())["id"]
    r = wait_for(lambda: (lambda x: x if "🧾" in x.out else None)(
        w.run("--plain", "function", "result", "-i", public_task)))
    assert r.out.endswith(answer(200, "POST /?via=public", "via=public", '{"p":1}'))
    # A sync function answers the public call itself, with the function's status.
    status, _ = api(w, "PUT", f"/v1/function/{fid}/capabilities",
                    {"timeout": 10, "cpuCount": 1, "memSize": 256, "privileged": True,
                     "selfHosted": False, "sync": True})
    assert status == 204
    try:
        urllib.request.urlopen(urllib.request.Request(url + "?status=418", data=b"{}",
                                                      method="POST"), timeout=30)
        raise AssertionError("418 expected")
    except urllib.error.HTTPError as error:
        assert error.code == 418
        assert error.read().decode().startswith("hello from the stand-in\nPOST /?status=418\n")

    # A second deploy replaces the running container and the old image.
    before = set(containers(engine).values())
    assert before
    fid2, tag2 = deploy(w, folder)
    assert (fid2, tag2 != tag) == (fid, True)
    wait_for(lambda: not (before & set(containers(engine).values())))
    assert engine.docker("image", "inspect", f"{engine.registry}/{fid}:{tag}").returncode != 0
    r, _ = invoke(w, folder, "-b", '{"n":2}', "--no-query")
    assert r.out.endswith(answer(200, "POST /", "", '{"n":2}')), r.out
    (cid2,) = containers(engine).values()
    info = json.loads(engine.docker("inspect", cid2).stdout)[0]
    assert info["Config"]["Image"] == f"{engine.registry}/{fid}:{tag2}"

    # Deleting the function removes its container and its image.
    r = w.run("function", "delete", cwd=folder, input="y\n")
    assert r.status == 0, r.out
    wait_for(lambda: containers(engine, everything=True) == {})
    wait_for(lambda: engine.docker("image", "inspect",
                                   f"{engine.registry}/{fid}:{tag2}").returncode != 0)


def test_stopping_the_platform_removes_its_containers_and_ends_waiting_tasks(runs):
    w, engine = runs, runs.engine
    assert w.run("function", "init", "-n", "slow", "-l", "py", "-d", "",
                 "--timeout", "30").status == 0
    folder = w.cwd / "slow"
    fid, _ = deploy(w, folder)
    status, body = api(w, "POST", f"/v1/task/{fid}?sleep=25", {})
    assert status == 201
    task = json.loads(body)["id"]
    wait_for(lambda: containers(engine))
    wait_for(lambda: tasks(w, fid)[task]["status"] == "RUNNING")
    w.platform.stop()
    assert containers(engine, everything=True) == {}
    assert "vexa-local stopped" in w.platform.stderr()


def test_a_deployed_go_function_answers_with_its_handler(runs):
    w = runs
    r = w.run("function", "init", "-n", "gohello", "-l", "go", "-d", "", "--timeout", "10")
    assert r.status == 0, r.out
    folder = w.cwd / "gohello"
    deploy(w, folder)
    r, _ = invoke(w, folder, "--no-body", "--no-query")
    assert r.out.endswith("🧾 200 → Hello from GO by Vexa!\n"), r.out
    r, _ = invoke(w, folder, "-b", '{"name":"vexa"}', "-q", "x=1")
    assert r.out.endswith('🧾 200 → {"name":"vexa"}\n'), r.out


def test_an_image_the_engine_cannot_pull_is_a_failed_build(runs, tmp_path):
    w, engine = runs, runs.engine
    assert w.run("function", "init", "-n", "broken", "-l", "go", "-d", "").status == 0
    fid = record(w.cwd / "broken")["id"]
    # An image of its own whose layer then goes missing from the registry: the manifest is
    # there, so the platform takes the tag, but no engine can pull it.
    (tmp_path / "root").mkdir()
    (tmp_path / "root" / "marker").write_text(str(time.time_ns()))
    subprocess.run(["tar", "-C", str(tmp_path / "root"), "-cf", str(tmp_path / "l.tar"), "."],
                   check=True)
    name = f"{engine.registry}/{fid}:broken"
    engine.docker("import", str(tmp_path / "l.tar"), name, check=True)
    engine.docker("push", name, check=True, timeout=120)
    engine.docker("rmi", "-f", name, check=True)
    blobs = engine.root / "registry" / "docker" / "registry" / "v2" / "blobs" / "sha256"
    for blob in blobs.glob("*/*/data"):
        if blob.stat().st_size < 1024 and blob.read_bytes()[:2] == b"\x1f\x8b":
            blob.unlink()  # the one small gzip layer: the marker's

    status, body = api(w, "POST", f"/v1/function/{fid}/runner", {"tag": "broken", "arch": ["amd64"]})
    assert status == 201, body
    done = wait_for(lambda: [b for b in builds(w, fid) if b["status"] != "IN_PROGRESS"])
    assert done[0]["status"] == "FAILED"
    assert done[0]["detail"].startswith("the image could not be pulled: ")
    assert done[0]["finishedAt"] >= done[0]["createdAt"]
    # A task of it ends with the platform's error status instead of waiting forever.
    status, body = api(w, "POST", f"/v1/task/{fid}", {})
    assert status == 201
    task = json.loads(body)["id"]
    result = wait_for(lambda: (lambda r: r if r[0] != 404 else None)(
        api(w, "GET", f"/v1/task/{task}/result")))
    assert result[0] == 502 and json.loads(result[1])["message"] == "FUNCTION_NOT_STARTED"
    assert tasks(w, fid)[task]["status"] == "FAILED"
    assert containers(engine, everything=True) == {}


def test_a_container_that_ended_between_tasks_is_replaced(runs):
    w, engine = runs, runs.engine
    assert w.run("function", "init", "-n", "revived", "-l", "py", "-d", "").status == 0
    folder = w.cwd / "revived"
    deploy(w, folder)
    r, _ = invoke(w, folder, "-b", '{"n":1}', "--no-query")
    assert r.out.endswith(answer(200, "POST /", "", '{"n":1}')), r.out
    (cid,) = containers(engine).values()
    engine.docker("kill", cid, check=True)
    # The next task finds its port closed, which nothing of it reached: it runs on a new one.
    r, _ = invoke(w, folder, "-b", '{"n":2}', "--no-query")
    assert r.out.endswith(answer(200, "POST /", "", '{"n":2}')), r.out
    (replacement,) = containers(engine).values()
    assert replacement != cid
