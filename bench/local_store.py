#!/usr/bin/env python3
"""vexa-local with a data file: health checks, task creation and a function read per second with
an empty store and with 100,000 stored tasks, measured with wrk. Prints each figure and the ratio
full/empty (the aim: no worse than 2x).
Needs wrk (apt-get install wrk). Usage: python3 bench/local_store.py [--seconds 5] [--tasks 100000]
    [--connections 50] [--build build]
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

POST_LUA = """
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Authorization"] = os.getenv("BENCH_TOKEN")
"""
GET_LUA = """
wrk.headers["Authorization"] = os.getenv("BENCH_TOKEN")
"""


def wrk(url, seconds, connections, script, token):
    # Requests of the last run may still be finishing and holding their connections.
    time.sleep(2)
    env = dict(os.environ, BENCH_TOKEN=token)
    out = subprocess.run(["wrk", "-t2", f"-c{connections}", f"-d{seconds}s", "-s", script, url],
                         capture_output=True, text=True, env=env, check=True).stdout
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if errors:
        raise RuntimeError(f"{url}: {errors.group(1)} failed requests\n{out}")
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def measure(platform, fid, token, args, scripts):
    base = platform.url
    return {
        "GET /v1/health": wrk(base + "/v1/health", args.seconds, args.connections,
                              scripts["get"], token),
        "POST /v1/task/ID": wrk(f"{base}/v1/task/{fid}", args.seconds, args.connections,
                                scripts["post"], token),
        "GET /v1/function/ID": wrk(f"{base}/v1/function/{fid}", args.seconds, args.connections,
                                   scripts["get"], token),
    }


def deployed_function(platform):
    """Registers a function and its image; returns its ID, its owner's ID and an access token."""
    token = platform.token()
    headers = {"Authorization": token, "Content-Type": "application/json"}
    _, _, reply = platform.send("POST", "/v1/function/", json.dumps(
        {"name": "bench", "lang": "GO", "type": "DOCKER"}), headers)
    fid = json.loads(reply)["id"]
    platform.send("POST", f"/v1/function/{fid}/runner",
                  json.dumps({"tag": "t1", "arch": ["amd64"]}), headers)
    _, _, reply = platform.send("GET", "/v1/user/", None, headers)
    return fid, json.loads(reply)["id"], token


def add_tasks(data, fid, owner, count):
    """Appends `count` pending tasks of the function to the data file, as one change line."""
    now = int(time.time() * 1000)
    changes = [{"put": "task", "value": {
        "id": f"{i:024x}", "functionId": fid, "owner": owner, "query": "", "body": "e30=",
        "issuedAtMs": now, "polls": 0, "completed": False, "result": "", "completedAtMs": 0}}
        for i in range(count)]
    with data.open("a") as file:
        file.write(json.dumps({"changes": changes}, separators=(",", ":")) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--tasks", type=int, default=100000)
    parser.add_argument("--connections", type=int, default=50)
    parser.add_argument("--build", default=str(ROOT / "build"))
    args = parser.parse_args()
    if not shutil.which("wrk"):
        sys.exit("wrk is needed: apt-get install wrk")
    os.environ["VX_BUILD_DIR"] = args.build
    from local_platform import Platform

    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        scripts = {"post": tmp / "post.lua", "get": tmp / "get.lua"}
        scripts["post"].write_text(POST_LUA)
        scripts["get"].write_text(GET_LUA)
        data = tmp / "state.json"
        # The first run registers a function.
        with Platform.start(data=data, control=False) as platform:
            fid, owner, token = deployed_function(platform)
        with Platform.start(data=data, control=False):
            pass

        with Platform.start(data=data, control=False) as platform:
            empty = measure(platform, fid, token, args, scripts)
        with Platform.start(data=data, control=False):
            pass
        add_tasks(data, fid, owner, args.tasks)
        with Platform.start(data=data, control=False, timeout=120) as platform:
            full = measure(platform, fid, token, args, scripts)

    print(f"{'request':22} {'empty req/s':>12} {f'{args.tasks} tasks':>14} {'ratio':>7}"
          f"   ({args.connections} connections, {args.seconds} s each)")
    for name in empty:
        print(f"{name:22} {empty[name]:12.0f} {full[name]:14.0f} {empty[name] / full[name]:7.2f}")


if __name__ == "__main__":
    sys.exit(main())
