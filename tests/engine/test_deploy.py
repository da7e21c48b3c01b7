"""function deploy, the builder and emulator set-up and fix, on the private engine: the real
publisher image pushes the stand-in's OCI archive through vexa-local's registry gate into the
loopback registry, and the pushed image is pulled back through the engine."""
import json
import re
import signal
import subprocess
import sys
import urllib.request
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from function_helpers import record, session  # noqa: E402
from local_platform import Platform  # noqa: E402
from vx import Workspace  # noqa: E402


from engine_env import BINFMT, deploy_env  # noqa: E402
from local_run import (NO_ANALYSIS, UnavailableAnalysis, analysis_requests,  # noqa: E402
                       failed_step_lines)
INDEX_TYPES = ("application/vnd.oci.image.index.v1+json,"
               "application/vnd.docker.distribution.manifest.list.v2+json")


@pytest.fixture
def platform(engine):
    p = Platform.start(registry="http://" + engine.registry)
    try:
        yield p
    finally:
        p.stop()


@pytest.fixture
def ws(engine, images, platform, proxy, tmp_path):
    proxy.creates.clear()
    proxy.fail = None
    w = Workspace(tmp_path, env=deploy_env(engine, proxy, platform))
    w.platform = platform
    assert w.run("login", "-k", platform.api_key).status == 0
    r = w.run("function", "init", "-n", "hello", "-l", "py", "-d", "", "--offline")
    assert r.status == 0, r.out
    w.folder = w.cwd / "hello"
    w.tmp = tmp_path
    platform.reset()
    # Every test starts on a machine without the builder and without the emulators.
    engine.docker("buildx", "rm", "-f", "vexa")
    return w


def build_folders(w):
    vx = w.tmp / "vx"
    return sorted(p.name for p in vx.iterdir()) if vx.exists() else []


def deploy(w, *args, env=None, plain=True):
    flags = ["--plain"] if plain else []
    return w.run(*flags, "function", "deploy", *args, cwd=w.folder, env=env, timeout=240)


def pushed_platforms(engine, function_id, tag):
    request = urllib.request.Request(f"http://{engine.registry}/v2/{function_id}/manifests/{tag}",
                                     headers={"Accept": INDEX_TYPES})
    index = json.load(urllib.request.urlopen(request, timeout=10))
    return [m["platform"]["architecture"] for m in index["manifests"]]


def test_deploy_end_to_end_then_again(engine, proxy, ws):
    r = deploy(ws)
    assert (r.status, r.err) == (0, ""), r.out
    lines = r.out.splitlines()
    tag = re.fullmatch(r"🚚 Pushing image to registry\.\.\. \[([0-9a-f]{12})\]", lines[6]).group(1)
    assert re.fullmatch(r"🧩 Compiling multi-arch image\.\.\. \[OK\] \(\d+mb\)", lines[5])
    assert lines[:5] + lines[6:] == [
        "👷 Verifying configuration...",
        "📦 Archs: AMD64",
        "🔩 binfmt [OK]",
        "🔩 qemu-static [OK]",
        "⌛ Process may take a while, please wait...",
        f"🚚 Pushing image to registry... [{tag}]",
        "🔥 Function successfully uploaded!",
    ]
    function_id = record(ws.folder)["id"]
    assert re.fullmatch(r"[0-9a-f]{24}", function_id)
    assert session(ws)["emulator"] is True
    assert build_folders(ws) == []

    runner = [q for q in ws.platform.requests() if q["path"].endswith("/runner")]
    assert len(runner) == 1 and runner[0]["path"] == f"/v1/function/{function_id}/runner"
    assert json.loads(runner[0]["body"]) == {"tag": tag, "arch": ["amd64"]}
    creates = {c["body"]["Image"]: c for c in proxy.creates}
    assert creates[BINFMT]["query"] == "name=binfmt"
    assert creates[BINFMT]["body"]["Cmd"] == ["--install", "amd64,arm64,arm"]
    assert creates["multiarch/qemu-user-static"]["body"]["Cmd"] == ["--reset", "-p", "yes"]
    publisher = creates["vexalabs/publisher"]
    assert publisher["query"] == ""
    build_dir = publisher["body"]["HostConfig"]["Mounts"][0]["Source"][:-len("/oci.tar")]
    assert Path(build_dir).parent == ws.tmp / "vx"
    assert publisher["body"] == {
        "Image": "vexalabs/publisher",
        "Cmd": ["--id", function_id, "--tag", tag, "--registry", f"127.0.0.1:{ws.platform.port}",
                "--token", session(ws)["access_token"]["token"]],
        "AttachStderr": True,
        # Removed by vxcli once waited for, never by itself (the wait would race the removal).
        "HostConfig": {"AutoRemove": False, "Privileged": True, "NetworkMode": "host",
                       "Mounts": [{"Type": "bind", "Source": build_dir + "/oci.tar",
                                   "Target": "/tmp/oci.tar", "ReadOnly": True}]},
    }
    for c in creates.values():
        assert c["body"]["HostConfig"]["Privileged"] is True
        assert c["body"]["HostConfig"]["AutoRemove"] is False
    assert pushed_platforms(engine, function_id, tag) == ["amd64"]
    pulled = engine.docker("pull", f"{engine.registry}/{function_id}:{tag}")
    assert pulled.returncode == 0, pulled.stderr
    arch = engine.docker("image", "inspect", "-f", "{{.Architecture}}",
                         f"{engine.registry}/{function_id}:{tag}").stdout.strip()
    assert arch == "amd64"

    # The second deploy: emulators already in, a new tag.
    again = deploy(ws, "--arch", "amd64,amd64,", "--quiet")
    assert (again.status, again.err) == (0, ""), again.out
    assert "binfmt" not in again.out and "📦 Archs: AMD64\n" in again.out
    second = re.search(r"registry\.\.\. \[([0-9a-f]{12})\]", again.out).group(1)
    assert second != tag
    assert pushed_platforms(engine, function_id, second) == ["amd64"]


@pytest.mark.parametrize("plain", [True, False])
def test_deploy_json_ends_with_one_document(engine, ws, plain):
    r = deploy(ws, "--json", plain=plain)
    assert (r.status, r.err) == (0, ""), r.out
    assert r.out.count("\n") == 1 and "\x1b" not in r.out and "\r" not in r.out
    doc = json.loads(r.out)
    function_id = record(ws.folder)["id"]
    assert re.fullmatch(r"[0-9a-f]{12}", doc["tag"])
    assert doc == {"id": function_id, "tag": doc["tag"], "architectures": ["amd64"],
                   "image": f"127.0.0.1:{ws.platform.port}/{function_id}:{doc['tag']}"}
    assert pushed_platforms(engine, function_id, doc["tag"]) == ["amd64"]


def test_deploy_json_failure_leaves_standard_output_empty(ws):
    (ws.folder / ".buildx-fail").write_text("./handler.go:7:2: undefined: missing\n")
    r = deploy(ws, "--json", env={"BUILDER": "vxskip1234"}, plain=False)
    assert (r.status, r.out) == (1, "")
    assert "🧩 Compiling multi-arch image... [FAILED]" in r.err
    assert "undefined: missing" in r.err


def test_failed_build_is_explained_and_the_new_id_kept(ws):
    (ws.folder / ".buildx-fail").write_text("./handler.go:7:2: undefined: missing\n")
    r = deploy(ws, env={"BUILDER": "vxskip1234"}, plain=False)
    assert r.status == 1
    head, _, analysis = r.out.partition(
        "🧩 Compiling multi-arch image... [FAILED] → generating error report, please wait...\n")
    assert "binfmt" not in head  # the skip value
    assert analysis.startswith(
        "🧪 vexa-local build analysis (the local platform's stand-in, no AI model)\n"
        "**Detected Errors**\n1. `#"), analysis
    assert re.search(r"^1\. `#\d+ 0\.512 \./handler\.go:7:2: undefined: missing`$", analysis, re.M)
    assert analysis.endswith("**Summary of Issues**\n- 3 error line(s) detected\n")
    assert re.fullmatch(r"[0-9a-f]{24}", record(ws.folder)["id"])
    assert record(ws.folder)["register"] is True
    assert session(ws)["emulator"] is False
    assert build_folders(ws) == []
    assert not [q for q in ws.platform.requests() if q["path"].endswith("/runner")]


DEPLOY_FAILED = ("🧩 Compiling multi-arch image... [FAILED] → generating error report, please "
                 "wait...\n")


@pytest.mark.parametrize("plain", [True, False], ids=["plain", "terminal"])
@pytest.mark.parametrize("way", NO_ANALYSIS)
def test_a_failed_build_without_analysis_shows_its_error_lines_and_why(ws, way, plain):
    (ws.folder / ".buildx-fail").write_text("./handler.go:7:2: undefined: missing\n")
    unavailable = UnavailableAnalysis(way, ws.platform)
    try:
        r = deploy(ws, env=dict(unavailable.env, BUILDER="vxskip1234"), plain=plain)
    finally:
        unavailable.close()
    assert r.status == 1, (r.out, r.err)
    after = r.out.partition(DEPLOY_FAILED)[2]
    lines = after.splitlines()
    patterns = failed_step_lines(["./handler.go:7:2: undefined: missing"]) + [unavailable.reason]
    assert len(lines) == len(patterns), r.out
    for line, pattern in zip(lines, patterns):
        assert re.fullmatch(pattern, line), (line, pattern)
    assert len(analysis_requests(ws.platform)) == (1 if unavailable.asked else 0)
    assert build_folders(ws) == []
    assert not [q for q in ws.platform.requests() if q["path"].endswith("/runner")]


def test_push_refused_reports_the_publishers_reason(ws):
    config = ws.config_text().replace(f"registry: 127.0.0.1:{ws.platform.port}",
                                      "registry: 127.0.0.1:1")
    assert "127.0.0.1:1\n" in config
    ws.write_config(config)
    r = deploy(ws, env={"BUILDER": "vxskip1234"})
    assert r.status == 1
    assert "\n😐 Error while processing image... → push to 127.0.0.1:1 refused: " in r.out
    assert "connection refused" in r.out.splitlines()[-1]
    assert r.err == "👉 Please report this via mail → support@vexa.cloud\n"
    assert build_folders(ws) == []


@pytest.mark.parametrize("builder,installs", [("vxskip1234", False), ("VXSKIP1234", True)])
def test_builder_skip_value_is_exact(engine, ws, builder, installs):
    engine.docker("rmi", "-f", BINFMT)
    r = deploy(ws, env={"BUILDER": builder})
    assert r.status == 0, r.out
    assert ("🔩 binfmt [OK]\n🔩 qemu-static [OK]\n" in r.out) == installs
    assert session(ws)["emulator"] is installs


def test_failed_pull_keeps_emulator_false(ws):
    r = deploy(ws, env={"VX_BINFMT_IMAGE": "vxtest/absent"})
    assert r.status == 1
    assert r.out.endswith("\n😐 Unable to install binfmt → CTR_PULLING\n")
    assert r.err == "👉 docker run --rm --privileged vxtest/absent --install amd64,arm64,arm\n"
    assert session(ws)["emulator"] is False


def test_leftover_emulator_container_does_not_block_the_set_up(engine, ws):
    made = engine.docker("create", "--name", "binfmt", engine.busybox)
    assert made.returncode == 0, made.stderr
    r = deploy(ws)
    assert r.status == 0, r.out
    assert "🔩 binfmt [OK]\n🔩 qemu-static [OK]\n" in r.out
    assert "binfmt" not in engine.docker("ps", "-a", "--format", "{{.Names}}").stdout.split()


def test_fix_prints_its_five_lines(ws):
    r = ws.run("--plain", "fix")
    assert r.status == 0, r.out
    assert r.out == ("👷 Making repairs, please wait...\n"
                     "🔩 buildx [FAIL]\n"
                     "🔩 registry.vexa.cloud [OK]\n"
                     "🔩 binfmt [OK]\n"
                     "🔩 qemu-static [OK]\n"
                     "💚 Repairs made successfully!\n")
    assert session(ws)["emulator"] is False


@pytest.mark.parametrize("stage", ["create", "start", "wait"])
def test_publisher_stage_failures(engine, proxy, ws, stage):
    proxy.fail = stage
    r = deploy(ws, env={"BUILDER": "vxskip1234"})
    assert r.status == 1
    assert r.out.endswith(f"\n😐 Error while processing image... → CTR_{stage.upper()}\n"), r.out
    assert r.err == "👉 Please report this via mail → support@vexa.cloud\n"
    assert build_folders(ws) == []
    # The publisher's container is removed on every way out, a failed start or wait included.
    left = engine.docker("ps", "-a", "--format", "{{.Image}}").stdout.split()
    assert "vexalabs/publisher" not in left, left


def test_an_interrupt_during_the_build_leaves_nothing_behind(engine, ws):
    from local_run import clear_slow_build, gone, slow_build_pid
    from vx import BIN
    clear_slow_build(engine)
    (ws.folder / ".buildx-slow").write_text("120\n")
    proc = subprocess.Popen([BIN, "--plain", "function", "deploy"], cwd=ws.folder, env=ws.env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    builder = slow_build_pid(engine)
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == -signal.SIGINT, (out, err)
    assert gone(builder)
    assert build_folders(ws) == []
    assert b"Pushing image" not in out
