#!/usr/bin/env python3
"""The local run's own work, in milliseconds: a `function start --watch` cycle beside a stop and
start by hand.

Starts a private engine with the buildx stand-in and vexa-local, makes a function folder whose
stand-in image answers with the folder's answer.txt, and times the output lines of vxcli as
they arrive (on a terminal, --plain) and the first HTTP answer that shows each edit. Medians:
  first start, before build   process start to "⏳️ Process may take a while" (login check,
                              record, checks, build folder and copies, engine and builder checks)
  cycle: detect → build       "🔄 Change detected" to "⏳️": build folder, copy
  cycle: swap                 "[OK]" to "🔁 New version running" (remove, create, start)
  cycle: ready → answers      "🔁" to the port answering with the edit
  cycle: own work             the three above: everything but the build and the quiet period
  cycle: edit → answers       the edit to the answer, the quiet period and the build included
  by hand: stop + start       `function stop`, then `function start` until the port answers with
                              the edit, and the same split of its start
  engine: stop, create, start the same three requests made straight to the engine with the
                              function's image (no vxcli): the floor under a swap
Usage: python3 bench/watch_cycle.py [--runs 10] [--build build]
"""
import http.client
import json
import re
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from harness import ROOT, Lines, arguments, function_folder, print_median

sys.path[:0] = [str(ROOT / "tests" / "engine"), str(ROOT / "tests" / "e2e")]

from engine_env import Engine, free_port, get_root  # noqa: E402


def answers(port, text, seconds=60):
    """The moment the port first answers with `text`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if re.search(rb"answer: " + text.encode() + rb"\r?\n", get_root(port)):
                return time.perf_counter()
        except OSError:
            pass
        time.sleep(0.002)
    raise RuntimeError(f"the port never answered {text!r}")


def engine_floor(engine, image, runs):
    """Seconds of the engine's own stop, create and start of a container of `image` on a port."""
    class Connection(http.client.HTTPConnection):
        def connect(self):
            self.sock = socket.socket(socket.AF_UNIX)
            self.sock.connect(str(engine.socket))

    def call(method, path, body=None):
        c = Connection("localhost")
        c.request(method, path, body=json.dumps(body) if body else None,
                  headers={"Content-Type": "application/json"})
        reply = c.getresponse()
        return json.loads(reply.read() or b"null")

    port = free_port()
    body = {"Image": image, "ExposedPorts": {"8080/tcp": {}},
            "HostConfig": {"PortBindings": {"8080/tcp": [{"HostIp": "", "HostPort": str(port)}]},
                           "AutoRemove": True}}
    times = {"stop": [], "create": [], "start": []}
    old = None
    for _ in range(runs + 1):
        t0 = time.perf_counter()
        if old:
            call("POST", f"/containers/{old}/stop?t=0")
        t1 = time.perf_counter()
        cid = call("POST", "/containers/create", body)["Id"]
        t2 = time.perf_counter()
        call("POST", f"/containers/{cid}/start")
        t3 = time.perf_counter()
        if old:
            times["stop"].append(t1 - t0)
            times["create"].append(t2 - t1)
            times["start"].append(t3 - t2)
        old = cid
    call("POST", f"/containers/{old}/stop?t=0")
    return times


def main():
    args, vx = arguments(runs=10, description=__doc__)
    from local_platform import Platform  # finds vexa-local through VX_BUILD_DIR

    engine = Engine.start()
    platform = None
    try:
        with tempfile.TemporaryDirectory(prefix="vxbench-") as scratch:
            scratch = Path(scratch)
            platform = Platform.start()
            env, folder = function_folder(vx, scratch, platform, "py", **engine.env)
            answer = folder / "answer.txt"
            port = free_port()

            # By hand: stop, then start, until the port shows the edit.
            hand, hand_before, hand_after = [], [], []
            answer.write_text("hand 0\n")
            subprocess.run([vx, "function", "start", "-p", str(port)], env=env, cwd=folder,
                           check=True, stdout=subprocess.DEVNULL)
            for n in range(1, args.runs + 1):
                answer.write_text(f"hand {n}\n")
                begin = time.perf_counter()
                subprocess.run([vx, "function", "stop"], env=env, cwd=folder, check=True,
                               stdout=subprocess.DEVNULL)
                start = Lines([vx, "--plain", "function", "start", "-p", str(port)], env, folder)
                built = start.wait("⏳️")
                ok = start.wait("[OK]")
                running = start.wait("🔗 Running")
                answered = answers(port, f"hand {n}")
                hand.append(answered - begin)
                hand_before.append(built - start.start)
                hand_after.append(answered - ok)
                start.proc.wait()
            subprocess.run([vx, "function", "stop"], env=env, cwd=folder, check=True,
                           stdout=subprocess.DEVNULL)

            # The watch: the first start, then one cycle per edit.
            answer.write_text("watch 0\n")
            watch = Lines([vx, "--plain", "function", "start", "--watch", "-p", str(port)], env,
                          folder)
            first_before = watch.wait("⏳️") - watch.start
            watch.wait("👀 Watching")
            answers(port, "watch 0")
            detect, swap, ready, own, whole = [], [], [], [], []
            for n in range(1, args.runs + 1):
                edited = time.perf_counter()
                answer.write_text(f"watch {n}\n")
                changed = watch.wait("🔄", after=edited)
                building = watch.wait("⏳️", after=changed)
                ok = watch.wait("[OK]", after=building)
                running = watch.wait("🔁", after=ok)
                answered = answers(port, f"watch {n}")
                detect.append(building - changed)
                swap.append(running - ok)
                ready.append(answered - running)
                own.append(detect[-1] + swap[-1] + ready[-1])
                whole.append(answered - edited)
                time.sleep(0.2)
            image = engine.docker("ps", "--format", "{{.Image}}").stdout.split()[0]
            watch.proc.send_signal(2)
            watch.proc.wait(timeout=60)
            floor = engine_floor(engine, image, args.runs)

            print_median("first start, before build", [first_before])
            print_median("cycle: detect → build", detect)
            print_median("cycle: swap", swap)
            print_median("cycle: ready → answers", ready)
            print_median("cycle: own work", own)
            print_median("cycle: edit → answers", whole)
            print_median("by hand: start before build", hand_before)
            print_median("by hand: [OK] → answers", hand_after)
            print_median("by hand: stop + start", hand)
            for name, values in floor.items():
                print_median(f"engine: {name}", values)
            print(f"(runs: {args.runs})")
    finally:
        if platform:
            platform.stop()
        engine.stop()


if __name__ == "__main__":
    main()
