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
import base64
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from harness import ROOT, Lines, arguments, function_folder

sys.path[:0] = [str(ROOT / "tests" / "engine"), str(ROOT / "tests" / "e2e")]

from engine_env import Engine  # noqa: E402
from engine_proxy import EngineProxy  # noqa: E402


def at(marks, prefix):
    return next(t for t, text in marks if text.startswith(prefix))


def main():
    args, vx = arguments(runs=5, description=__doc__)
    from local_platform import Platform  # finds vexa-local through VX_BUILD_DIR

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
            env, folder = function_folder(
                vx, scratch, platform, "go", DOCKER_HOST=proxy.host,
                DOCKER_CONFIG=engine.env["DOCKER_CONFIG"],
                VX_AI_TOKEN=base64.b64encode(b"x").decode())
            rows = []
            for _ in range(args.runs):
                m = Lines([vx, "--plain", "function", "deploy"], env, folder).finish()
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
