#!/usr/bin/env python3
"""Following a container's logs: `vxcli function logs` beside `docker logs -f`.

Starts the tests' private engine (tests/engine/engine_env.py) and the local platform, then for
each tool runs a container that waits a moment and writes SIZE bytes (default 200 MB) of lines
on standard output, follows it to the end with the tool's output going to /dev/null, and
reports throughput and the tool's peak memory. Run on demand:
    python3 bench/engine_logs.py [size_mb]
"""
import os
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "tests" / "engine"), str(ROOT / "tests" / "e2e")]
os.environ.setdefault("VX_BIN", str(ROOT / "build" / "vxcli"))

from engine_env import Engine  # noqa: E402
from function_helpers import make_record, write_record  # noqa: E402
from local_platform import Platform  # noqa: E402
from vx import BIN, signed_in_workspace  # noqa: E402

DELAY = 2  # seconds the container waits so that the follower is attached before output starts
LINE = "0123456789" * 9 + "abcdefghi"  # 99 characters and a line end


def follow(engine, name, command, env, cwd, size):
    script = f"sleep {DELAY}; yes {LINE} | head -c {size}"
    engine.docker("run", "-d", "--name", name, engine.busybox, "sh", "-c", script, check=True)
    start = time.monotonic()
    with open(os.devnull, "wb") as sink:
        proc = subprocess.Popen(command, stdout=sink, stderr=subprocess.DEVNULL, env=env, cwd=cwd)
        _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.monotonic() - start - DELAY
    engine.docker("rm", "-f", name)
    return seconds, usage.ru_maxrss / 1024.0, status


def main():
    size = int(float(sys.argv[1]) * 1_000_000) if len(sys.argv) > 1 else 200_000_000
    engine = Engine.start()
    platform = Platform.start()
    try:
        root = Path(engine.root) / "bench"
        root.mkdir()
        ws = signed_in_workspace(root, platform)
        function_id = "0123456789abcdef01234567"
        write_record(ws.cwd, make_record(function_id, name="bench"))
        name = f"vx-{function_id}-bench-go"
        env = dict(ws.env, **engine.env)
        docker_env = dict(os.environ, **engine.env)
        results = {
            "vxcli function logs": follow(engine, name, [BIN, "function", "logs"], env, ws.cwd,
                                          size),
            "docker logs -f": follow(engine, name, ["docker", "logs", "-f", name], docker_env,
                                     ws.cwd, size),
        }
        for tool, (seconds, peak, status) in results.items():
            print(f"{tool:22s} {size / seconds / 1e6:8.1f} MB/s  {seconds:6.2f} s  "
                  f"peak {peak:6.1f} MiB  status {status}")
        ratio = results["docker logs -f"][0] / results["vxcli function logs"][0]
        print(f"throughput ratio vxcli / docker: {ratio:.2f}")
    finally:
        platform.stop()
        engine.stop()


if __name__ == "__main__":
    main()
