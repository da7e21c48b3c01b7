"""The private engine and the buildx stand-in behave as the rest of the suite relies on."""
import subprocess
import time

import pytest

from engine_env import get_root


def test_public_names_come_from_the_loopback_mirror(engine):
    engine.push_public(engine.busybox, "vxtest-mirror/probe")
    engine.docker("rmi", "-f", "vxtest-mirror/probe")
    pulled = engine.docker("pull", "vxtest-mirror/probe")
    assert pulled.returncode == 0, pulled.stderr
    assert engine.docker("image", "inspect", "vxtest-mirror/probe").returncode == 0


def test_standin_answers_as_a_plugin_and_keeps_builders(engine):
    assert "buildx" in engine.docker("buildx", "version").stdout
    assert engine.docker("buildx", "inspect", "rigtest").returncode != 0
    assert engine.docker("buildx", "create", "--use", "--name", "rigtest").returncode == 0
    assert engine.docker("buildx", "inspect", "rigtest").returncode == 0
    assert engine.docker("buildx", "stop", "rigtest").returncode == 0
    assert engine.docker("buildx", "rm", "-f", "rigtest").returncode == 0
    assert engine.docker("buildx", "rm", "-f", "rigtest").returncode != 0


def test_standin_build_makes_a_runnable_image(engine, tmp_path):
    (tmp_path / "function").mkdir()
    (tmp_path / "Dockerfile").write_text("FROM scratch\nCOPY . /app\nRUN make \\\n  all\nCMD x\n")
    built = engine.docker("buildx", "build", "--load", "-t", "rigimage", str(tmp_path))
    assert built.returncode == 0, built.stderr
    assert "#4 [2/4] COPY . /app" in built.stderr
    assert "#5 [3/4] RUN make all" in built.stderr
    run = engine.docker("run", "-d", "-p", "127.0.0.1::8080", "rigimage")
    assert run.returncode == 0, run.stderr
    cid = run.stdout.strip()
    try:
        port = engine.docker("port", cid, "8080/tcp").stdout.split(":")[-1].strip()
        deadline = time.monotonic() + 20
        body = b""
        while time.monotonic() < deadline and b"stand-in" not in body:
            try:
                body = get_root(int(port))
            except OSError:
                time.sleep(0.2)
        assert b"hello from the stand-in" in body
    finally:
        engine.docker("rm", "-f", cid)


def test_standin_build_fails_on_the_marker(engine, tmp_path):
    (tmp_path / "function").mkdir()
    (tmp_path / "function" / ".buildx-fail").write_text("main.go:3: undefined: x\n")
    (tmp_path / "Dockerfile").write_text("FROM scratch\nRUN go build\n")
    built = engine.docker("buildx", "build", "--load", "-t", "rigfail", str(tmp_path))
    assert built.returncode == 1
    assert "main.go:3: undefined: x" in built.stderr
    assert engine.docker("image", "inspect", "rigfail").returncode != 0
