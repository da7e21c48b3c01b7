#!/usr/bin/env python3
"""How long a health check waits while vexa-local folds its journal into a new snapshot: a data
file with 100,000 stored tasks, then a few large tasks whose journal lines outweigh the snapshot,
while another connection asks /v1/health every 10 ms. Prints the longest and the median wait,
and with --vs the same for another binary (an older build, say).

Usage: python3 bench/local_compaction.py [--tasks 100000] [--build build] [--vs OLD_BINARY]
"""
import argparse
import http.client
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))

from local_store import add_tasks, deployed_function  # noqa: E402


def health_waits(platform, stop, waits):
    connection = http.client.HTTPConnection(platform.host, platform.port, timeout=60)
    while not stop.is_set():
        start = time.monotonic()
        connection.request("GET", "/v1/health")
        connection.getresponse().read()
        waits.append(time.monotonic() - start)
        time.sleep(0.01)
    connection.close()


def measure(binary, tasks, folder):
    from local_platform import Platform

    data = Path(tempfile.mkdtemp(dir=folder)) / "state.json"
    with Platform.start(binary=binary, control=False, data=data) as platform:
        fid, owner, token = deployed_function(platform)
    add_tasks(data, fid, owner, tasks)
    snapshot_bytes = data.stat().st_size
    with Platform.start(binary=binary, control=False, data=data, timeout=120,
                        task_history=tasks * 2, result_after=10**6) as platform:
        waits, stop = [], threading.Event()
        watcher = threading.Thread(target=health_waits, args=(platform, stop, waits))
        watcher.start()
        body = b"x" * (6 * 1024 * 1024)
        journal = 0
        while journal < 1.5 * snapshot_bytes:
            status, _, _ = platform.send("POST", f"/v1/task/{fid}", body,
                                         {"Authorization": token}, timeout=120)
            assert status == 201, status
            journal += len(body) * 4 // 3
        time.sleep(3)
        stop.set()
        watcher.join()
    return max(waits), statistics.median(waits), len(waits), snapshot_bytes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tasks", type=int, default=100000)
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--vs", help="another vexa-local binary to compare with")
    args = parser.parse_args()
    import os
    os.environ["VX_BUILD_DIR"] = args.build
    binaries = [Path(args.build) / "vexa-local"] + ([Path(args.vs)] if args.vs else [])
    with tempfile.TemporaryDirectory() as tmp:
        for binary in binaries:
            longest, median, count, size = measure(binary, args.tasks, Path(tmp))
            print(f"{str(binary):40} longest health wait {longest * 1000:8.1f} ms, median "
                  f"{median * 1000:6.2f} ms ({count} checks, snapshot {size / 1e6:.0f} MB)")


if __name__ == "__main__":
    sys.exit(main())
