#!/usr/bin/env python3
"""`function start` of one function on one private engine, end to end, by two builds of vxcli
taken in turn (A B B A A B ...), so that the machine's drift and the order hit both alike.

Each timed run starts the function when it is stopped (the stop before it, made by the same
build, is not timed) and lasts from the process start to its exit, after "🔗 Running": the
checks, the build folder, the stand-in's build and the engine's create and start. The engine is
reached two ways, each its own table:
  context   DOCKER_HOST unset and the engine's socket the current docker context, so that
            every build asks the docker command for it (the same work on both sides)
  variable  DOCKER_HOST naming the socket, as scripts and the engine tests set it
Prints, per way, each build's median and spread and the median of the A/B ratios of the pairs.

Usage: python3 bench/start_ab.py --build build --vs OTHER_BUILD [--runs 10]
(vexa-local and the test helpers come from --build.)
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def timed_start(vx, env, folder, port):
    subprocess.run([vx, "function", "stop"], env=env, cwd=folder, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    begin = time.perf_counter()
    done = subprocess.run([vx, "--plain", "function", "start", "-p", str(port)], env=env,
                          cwd=folder, capture_output=True, text=True)
    seconds = time.perf_counter() - begin
    if done.returncode != 0 or "🔗 Running" not in done.stdout:
        raise RuntimeError(f"{vx} function start failed:\n{done.stdout}{done.stderr}")
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--vs", required=True, help="the other build folder (B)")
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    os.environ["VX_BUILD_DIR"] = args.build
    sys.path[:0] = [str(ROOT / "bench"), str(ROOT / "tests" / "engine"),
                    str(ROOT / "tests" / "e2e")]
    from engine_env import Engine, free_port
    from harness import function_folder
    from local_platform import Platform

    builds = {"A": str(Path(args.build).resolve() / "vxcli"),
              "B": str(Path(args.vs).resolve() / "vxcli")}
    engine = Engine.start()
    platform = None
    try:
        with tempfile.TemporaryDirectory(prefix="vxbench-") as scratch:
            scratch = Path(scratch)
            platform = Platform.start()
            env, folder = function_folder(builds["A"], scratch, platform, "py", **engine.env)
            # The same engine as the current context of the configuration folder.
            config_env = dict(os.environ, DOCKER_CONFIG=engine.env["DOCKER_CONFIG"])
            config_env.pop("DOCKER_HOST", None)
            subprocess.run(["docker", "context", "create", "vxbench", "--docker",
                            f"host={engine.env['DOCKER_HOST']}"], env=config_env, check=True,
                           capture_output=True)
            subprocess.run(["docker", "context", "use", "vxbench"], env=config_env, check=True,
                           capture_output=True)
            ways = {"context": {k: v for k, v in env.items() if k != "DOCKER_HOST"},
                    "variable": env}
            port = free_port()
            for way, way_env in ways.items():
                times = {"A": [], "B": []}
                for side in ("A", "B"):  # warm-up, not counted
                    timed_start(builds[side], way_env, folder, port)
                for n in range(args.runs):
                    order = ("A", "B") if n % 2 == 0 else ("B", "A")
                    for side in order:
                        times[side].append(timed_start(builds[side], way_env, folder, port))
                subprocess.run([builds["A"], "function", "stop"], env=way_env, cwd=folder,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                ratios = [a / b for a, b in zip(times["A"], times["B"])]
                print(f"{way}: DOCKER_HOST {'set' if 'DOCKER_HOST' in way_env else 'unset'}")
                for side in ("A", "B"):
                    ms = [t * 1000 for t in times[side]]
                    print(f"  {side} {builds[side]:50s} median {statistics.median(ms):7.1f} ms"
                          f" (min {min(ms):.1f}, max {max(ms):.1f})")
                print(f"  A/B median of pair ratios {statistics.median(ratios):.3f}"
                      f" ({args.runs} pairs)")
    finally:
        if platform:
            platform.stop()
        engine.stop()


if __name__ == "__main__":
    main()
