"""README.md's Quick start and its local deploy path, run as written: each block in a shell of
its own, with a fresh HOME and folder, vxcli and vexa-local on PATH and the private engine."""
import os
import re
import signal
import subprocess
from pathlib import Path

import pytest

from engine_env import free_port
from vx import BUILD_DIR

ROOT = Path(__file__).resolve().parents[2]
KEY = "0b6e2d1c-4f3a-4e7b-9a55-2c8d1e0f7a64"


def readme_blocks(heading):
    """The sh blocks of README.md's section `heading`, up to the next heading of any level."""
    readme = (ROOT / "README.md").read_text()
    section = readme.split(f"{heading}\n", 1)[1]
    section = re.split(r"\n#{2,3} ", section, maxsplit=1)[0]
    return re.findall(r"```sh\n(.*?)```", section, re.S)


def run_block(tmp_path, script, env):
    """Runs `script` with bash in a session of its own and ends whatever it left running (the
    vexa-local it starts in the background) with SIGTERM, so that its containers go too."""
    home, work = tmp_path / "home", tmp_path / "work"
    home.mkdir()
    work.mkdir()
    (work / "tools").symlink_to(ROOT / "tools")  # the block runs from the root of the clone
    full_env = dict(env, HOME=str(home), TMPDIR=str(tmp_path), LANG="C.UTF-8",
                    PATH=f"{BUILD_DIR}:{os.environ.get('PATH', '/usr/bin:/bin')}")
    log = tmp_path / "block.log"
    with open(log, "wb") as out:
        proc = subprocess.Popen(["bash", "-euo", "pipefail", "-c", script], stdout=out,
                                stderr=subprocess.STDOUT, env=full_env, cwd=work,
                                start_new_session=True)
        try:
            status = proc.wait(timeout=900)
        finally:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    return status, log.read_text(errors="replace"), work


@pytest.fixture
def quiet_port_3100():
    """vexa-local's port: the blocks start it there, as `env --name locally` expects."""
    import socket
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", 3100))
        except OSError:
            pytest.fail("127.0.0.1:3100 is taken: the README's blocks start vexa-local there")


def test_quick_start_reaches_a_first_answer_from_a_local_run(tmp_path, engine, quiet_port_3100):
    (block,) = readme_blocks("## Quick start against the local platform")
    port = free_port()
    env = dict(engine.env, PORT=str(port))
    status, out, work = run_block(tmp_path, block, env)
    assert status == 0, out
    assert "🌱 Function created successfully!" in out
    assert f"🔗 Running → http://localhost:{port}" in out
    # The stand-in's image of a Python function answers with the request it got.
    assert "hello from the stand-in" in out, out
    assert "😎 Function successfully stopped!" in out
    assert "binfmt" not in out  # BUILDER=skip: no emulators asked for
    assert (work / "hello" / ".vxfunction").exists()
    assert [n for n in engine.running() if n.startswith("vx-")] == []


def test_the_local_deploy_path_deploys_and_invokes(tmp_path, engine, proxy, quiet_port_3100):
    (block,) = readme_blocks("### Deploying to the local platform")
    # This sandbox refuses privileged containers: the publisher goes through the tests' proxy.
    env = dict(engine.env, DOCKER_HOST=proxy.host, REGISTRY=engine.registry)
    try:
        status, out, work = run_block(tmp_path, block, env)
    finally:
        engine.docker("rmi", "-f", f"{engine.registry}/vexalabs/publisher", "vexalabs/publisher")
    assert status == 0, out
    assert "🔥 Function successfully uploaded!" in out
    # The task's answer is the deployed Go handler's own: it echoes the body.
    assert '🧾 200 → {"name":"Ada"}' in out, out
    assert (work / "greeter" / ".vxfunction").exists()
