#!/usr/bin/env python3
"""vexa-local's HTTP throughput: health checks and authenticated function lists per second at 1,
10 and 100 connections, measured with wrk, and the server's peak resident memory; then lists
again with 100,000 more live tokens in its data file, and the peak memory with them.
With --vs, the same run against a second binary (an older build, say) and the ratio new/old
(the aim: no worse than 0.8).

Needs wrk (apt-get install wrk). Usage:
    python3 bench/local_http.py [--seconds 5] [--build build] [--vs /path/to/old/vexa-local]
        [--tokens 100000]
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

AUTH_LUA = """
wrk.headers["Authorization"] = os.getenv("BENCH_TOKEN")
"""
CONNECTIONS = [1, 10, 100]


def wrk(url, seconds, connections, script, token):
    """Successful requests per second. One address may hold 64 connections: at 100, the others
    are answered 503 at once and connect again, so only 2xx replies are counted."""
    # Connections of the last run may still be closing.
    time.sleep(1)
    env = dict(os.environ, BENCH_TOKEN=token)
    threads = min(2, connections)
    out = subprocess.run(["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "-s",
                          script, url], capture_output=True, text=True, env=env,
                         check=True).stdout
    done = re.search(r"(\d+) requests in ([\d.]+)(m?s)", out)
    total, took = int(done.group(1)), float(done.group(2)) / (1000 if done.group(3) == "ms" else 1)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    failed = int(errors.group(1)) if errors else 0
    if connections <= 64 and failed:
        raise RuntimeError(f"{url}: {failed} failed requests\n{out}")
    return (total - failed) / took


def peak_kib(pid):
    status = Path(f"/proc/{pid}/status").read_text()
    return int(re.search(r"VmHWM:\s+(\d+) kB", status).group(1))


def add_tokens(data, owner, count):
    """Adds `count` live tokens of the user to the data file's snapshot (its first line)."""
    expires = int(time.time() * 1000) + 24 * 3600 * 1000
    lines = data.read_text().splitlines(keepends=True)
    snapshot = json.loads(lines[0])
    snapshot["tokens"] += [{"token": f"{i:064x}", "userId": owner, "expiresAtMs": expires}
                           for i in range(count)]
    lines[0] = json.dumps(snapshot, separators=(",", ":")) + "\n"
    data.write_text("".join(lines))


def measure(binary, seconds, script, tokens, folder):
    from local_platform import Platform

    figures = {}
    data = Path(tempfile.mkdtemp(dir=folder)) / "state.json"
    with Platform.start(binary=binary, control=False, data=data) as platform:
        token = platform.token()
        headers = {"Authorization": token, "Content-Type": "application/json"}
        for i in range(10):
            platform.send("POST", "/v1/function/", json.dumps(
                {"name": f"bench{i}", "lang": "GO", "type": "DOCKER"}), headers)
        owner = json.loads(platform.send("GET", "/v1/user/", None, headers)[2])["id"]
        for connections in CONNECTIONS:
            figures[f"health c={connections}"] = wrk(
                platform.url + "/v1/health", seconds, connections, script, token)
            figures[f"list c={connections}"] = wrk(
                platform.url + "/v1/function/list", seconds, connections, script, token)
        figures["peak MiB"] = peak_kib(platform.process.pid) / 1024
    # Authentication must not slow down with the number of live tokens.
    add_tokens(data, owner, tokens)
    with Platform.start(binary=binary, control=False, data=data, timeout=120) as platform:
        # Signed in after the others: a list searched in order finds it last.
        token = platform.token()
        for connections in [10, 100]:
            figures[f"list c={connections} +tokens"] = wrk(
                platform.url + "/v1/function/list", seconds, connections, script, token)
        figures["peak MiB +tokens"] = peak_kib(platform.process.pid) / 1024
    return figures


def keep_best(best, figures):
    """The highest throughput and the lowest memory seen so far."""
    for name, value in figures.items():
        better = min if "MiB" in name else max
        best[name] = better(best.get(name, value), value)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--vs", help="another vexa-local binary to compare with")
    parser.add_argument("--tokens", type=int, default=100000, help="live tokens added")
    parser.add_argument("--rounds", type=int, default=1,
                        help="runs of each binary, in turn; the best figure of each is kept")
    args = parser.parse_args()
    if not shutil.which("wrk"):
        sys.exit("wrk is needed: apt-get install wrk")
    os.environ["VX_BUILD_DIR"] = args.build
    binary = Path(args.build) / "vexa-local"

    with tempfile.TemporaryDirectory() as tmp:
        script = Path(tmp) / "auth.lua"
        script.write_text(AUTH_LUA)
        new, old = {}, {} if args.vs else None
        for _ in range(args.rounds):
            keep_best(new, measure(binary, args.seconds, script, args.tokens, Path(tmp)))
            if args.vs:
                keep_best(old, measure(Path(args.vs), args.seconds, script, args.tokens,
                                       Path(tmp)))

    print(f"{'measure':16} {'this build':>12}" + (f" {'--vs':>12} {'ratio':>7}" if old else "")
          + f"   ({args.seconds} s each, 2xx replies/s unless said)")
    for name, value in new.items():
        line = f"{name:16} {value:12.0f}"
        if old:
            line += f" {old[name]:12.0f} {value / old[name]:7.2f}"
        print(line)


if __name__ == "__main__":
    sys.exit(main())
