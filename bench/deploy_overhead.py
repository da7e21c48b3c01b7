#!/usr/bin/env python3
"""The deploy's own overhead: everything but the build and the push, in milliseconds.

Starts what the engine tests start (a private engine with the buildx stand-in, vexa-local with a
loopback registry, the publisher's image), deploys a Go function RUNS times with --plain, and
times each output line as it arrives. Printed medians:
  before build   start of the process to "⌛ Process may take a while" (login check, record,
                 checks, registration, build folder and copies, docker and builder checks)
  build          that line to the archive line (the stand-in build itself)
  to push        the archive line to "🚚 Pushing image" (stopping the builder is in the background)
  push+register  "🚚 Pushing" to the final line (FunctionExists, the publisher, RegisterImage)
  overhead       before build + to push
Usage: python3 bench/deploy_overhead.py [--runs 5] [--build build]
"""
import argparse
import base64
import os
import pty
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "tests" / "engine"), str(ROOT / "tests" / "e2e")]

from engine_env import Engine  # noqa: E402
from engine_proxy import EngineProxy  # noqa: E402
from local_platform import Platform  # noqa: E402


def timed_lines(argv, env, cwd):
    # A terminal, so that each line is written when it is printed, not when a buffer fills.
    main_fd, child_fd = pty.openpty()
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdout=child_fd, stderr=child_fd)
    os.close(child_fd)
    marks, pending = [], b""
    while True:
        try:
            chunk = os.read(main_fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            marks.append((time.perf_counter() - start, line.decode(errors="replace").strip()))
    os.close(main_fd)
    if proc.wait() != 0:
        raise RuntimeError("deploy failed:\n" + "\n".join(text for _, text in marks))
    return marks


def at(marks, prefix):
    return next(t for t, text in marks if text.startswith(prefix))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--build", default=str(ROOT / "build"))
    args = parser.parse_args()
    os.environ["VX_BUILD_DIR"] = args.build
    vx = str(Path(args.build) / "vxcli")
    engine = Engine.start()
    proxy = platform = None
    try:
        with tempfile.TemporaryDirectory(prefix="vxbench-") as scratch:
            scratch = Path(scratch)
            env = dict(os.environ, **engine.env)
            subprocess.run(["bash", str(ROOT / "tools/publisher/build.sh"), str(scratch / "p"),
                            "--image", "bench/publisher:latest"], check=True, env=env)
            engine.push_public("bench/publisher:latest", "vexalabs/publisher")
            proxy = EngineProxy(str(engine.socket), str(engine.root / "p.sock"))
            platform = Platform.start(registry="http://" + engine.registry)
            (scratch / "home").mkdir()
            env = {"PATH": os.environ["PATH"], "HOME": str(scratch / "home"),
                   "TMPDIR": str(scratch), "LANG": "C.UTF-8", "DOCKER_HOST": proxy.host,
                   "DOCKER_CONFIG": engine.env["DOCKER_CONFIG"], "VX_API_URL": platform.url,
                   "BUILDER": "skip", "VX_AI_TOKEN": base64.b64encode(b"x").decode()}
            subprocess.run([vx, "login", "-k", platform.api_key], env=env, check=True,
                           stdout=subprocess.DEVNULL)
            subprocess.run([vx, "function", "init", "-n", "bench", "-l", "go", "-d", ""],
                           env=env, cwd=scratch, check=True, stdout=subprocess.DEVNULL)
            rows = []
            for _ in range(args.runs):
                m = timed_lines([vx, "--plain", "function", "deploy"], env, scratch / "bench")
                begin, built = at(m, "⌛"), at(m, "🧩")
                push, end = at(m, "🚚"), m[-1][0]
                rows.append((begin, built - begin, push - built, end - push))
            names = ["before build", "build", "to push", "push+register"]
            for i, name in enumerate(names):
                print(f"{name:14s} median {statistics.median(r[i] for r in rows) * 1000:8.1f} ms")
            overhead = statistics.median(r[0] + r[2] for r in rows) * 1000
            print(f"{'overhead':14s} median {overhead:8.1f} ms   (runs: {args.runs})")
    finally:
        if platform:
            platform.stop()
        if proxy:
            proxy.close()
        engine.stop()


if __name__ == "__main__":
    main()
