#!/usr/bin/env python3
"""Invoke-to-result latency through the local platform beside a direct request to the function's
container: the platform's own overhead in milliseconds.

It starts a private Docker engine and registry (tests/engine/engine_env.py), builds the buildx
stand-in's image (it answers with the request it got), registers it with vexa-local and then, in
turn (A B A B ...), measures:

  direct   POST to the container's port on 127.0.0.1
  sync     POST to the function's public endpoint with sync on: one request, the platform starts
           the task, waits for the function and answers with its reply
  task     POST /v1/task/<id>, then GET /v1/task/<id>/result until it is not 404 (polled every
           millisecond, unlike vxcli's own schedule), as `function invoke` sees it

Prints the median and the 90th percentile of each, and the medians' differences from direct.
With --hold it then keeps everything running and prints a sync and a direct curl command, for
timing the two as whole processes side by side; Ctrl-C ends it.
Usage: python3 bench/local_invoke.py [--runs 200] [--body-kb 1] [--build build] [--hold]
"""
import argparse
import http.client
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "tests" / "engine"))

from engine_env import Engine  # noqa: E402


class Client:
    """One kept-alive connection, like a client that sends many requests."""

    def __init__(self, port):
        self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)

    def send(self, method, path, body=None, headers=None):
        self.connection.request(method, path, body=body, headers=headers or {})
        reply = self.connection.getresponse()
        return reply.status, reply.read()


def start_platform(build, engine, data):
    from local_platform import Platform

    return Platform.start(binary=Path(build) / "vexa-local", registry="http://" + engine.registry,
                          env=engine.env, data=data)


def deploy_standin(engine, platform, token, scratch):
    api = Client(platform.port)
    auth = {"Authorization": token, "Content-Type": "application/json"}
    status, body = api.send("POST", "/v1/function", json.dumps(
        {"name": "bench", "description": "", "lang": "GO", "timeout": 30}), auth)
    assert status == 201, body
    fid = json.loads(body)["id"]
    context = Path(scratch) / "context"
    (context / "function").mkdir(parents=True)
    (context / "Dockerfile").write_text("FROM scratch\nCOPY function /function\n")
    image = f"{engine.registry}/{fid}:bench"
    engine.docker("buildx", "build", "--load", "-t", image, str(context), check=True)
    engine.docker("push", image, check=True, timeout=300)
    engine.docker("rmi", "-f", image, check=True)
    status, body = api.send("POST", f"/v1/function/{fid}/runner",
                            json.dumps({"tag": "bench", "arch": ["amd64"]}), auth)
    assert status == 201, body
    status, body = api.send("PUT", f"/v1/function/{fid}/capabilities", json.dumps(
        {"timeout": 30, "cpuCount": 1, "memSize": 256, "privileged": False, "selfHosted": False,
         "sync": True}), auth)
    assert status == 204, body
    status, body = api.send("POST", f"/v1/endpoint/{fid}", "{}", auth)
    assert status == 201, body
    return fid, json.loads(body)["id"]


def container_port(engine):
    out = engine.docker("ps", "--filter", "label=io.vexa.local", "--format", "{{.Ports}}").stdout
    # 127.0.0.1:49153->8080/tcp
    return int(out.split("->")[0].rsplit(":", 1)[1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--body-kb", type=int, default=1)
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--hold", action="store_true")
    args = parser.parse_args()
    body = json.dumps({"data": "x" * (args.body_kb * 1024)}).encode()

    engine = Engine.start()
    scratch = tempfile.mkdtemp(prefix="vx-invoke-bench-")
    platform = None
    try:
        platform = start_platform(args.build, engine, os.path.join(scratch, "data.json"))
        token = platform.token()
        fid, endpoint = deploy_standin(engine, platform, token, scratch)
        api = Client(platform.port)
        auth = {"Authorization": token, "Content-Type": "application/json"}
        # The first call starts the container.
        status, _ = api.send("POST", f"/vx/{endpoint}", body,
                             {"Content-Type": "application/json"})
        assert status == 200, status
        direct = Client(container_port(engine))

        def run_direct():
            status, _ = direct.send("POST", "/?bench=1", body,
                                    {"Content-Type": "application/json"})
            assert status == 200

        def run_sync():
            status, _ = api.send("POST", f"/vx/{endpoint}?bench=1", body,
                                 {"Content-Type": "application/json"})
            assert status == 200

        def run_task():
            status, reply = api.send("POST", f"/v1/task/{fid}?bench=1", body, auth)
            assert status == 201
            task = json.loads(reply)["id"]
            while True:
                status, _ = api.send("GET", f"/v1/task/{task}/result", None,
                                     {"Authorization": token})
                if status != 404:
                    assert status == 200
                    return
                time.sleep(0.001)

        figures = {"direct": [], "sync": [], "task": []}
        kinds = {"direct": run_direct, "sync": run_sync, "task": run_task}
        for _ in range(args.runs):
            for name, run in kinds.items():
                started = time.perf_counter()
                run()
                figures[name].append((time.perf_counter() - started) * 1000)
        print(f"{args.runs} runs each, interleaved; body {len(body)} bytes; data file on")
        base = statistics.median(figures["direct"])
        for name, values in figures.items():
            values.sort()
            median = statistics.median(values)
            p90 = values[int(len(values) * 0.9) - 1]
            extra = "" if name == "direct" else f"  platform overhead {median - base:6.2f} ms"
            print(f"  {name:7s} median {median:7.2f} ms  p90 {p90:7.2f} ms{extra}")
        if args.hold:
            data = os.path.join(scratch, "body.json")
            Path(data).write_bytes(body)
            curl = f"curl -s -o /dev/null -H Content-Type:application/json --data-binary @{data}"
            print(f"sync:   {curl} http://127.0.0.1:{platform.port}/vx/{endpoint}?bench=1")
            print(f"direct: {curl} http://127.0.0.1:{container_port(engine)}/?bench=1",
                  flush=True)
            try:
                while True:
                    time.sleep(3600)
            except KeyboardInterrupt:
                pass
    finally:
        if platform:
            platform.stop()
        engine.stop()
        subprocess.run(["rm", "-rf", scratch])


if __name__ == "__main__":
    main()
