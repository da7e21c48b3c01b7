#!/usr/bin/env python3
"""The real builder (buildx and BuildKit on local stand-ins of the base images, as the engine
tests set it up) beside the buildx stand-in, and vxcli's own share of a warm local start.

Starts a private engine, vexa-local with a loopback registry, the publisher's image and the real
builder, then for each language prints seconds of, on each builder:
  start cold   the first `function start` of a new function (BuildKit's cache holds the other
               languages' builds only)
  start warm   the same again, nothing changed
  deploy       `function deploy` right after, amd64
and last, on the real builder, a warm `function start` of a Go function against
`docker buildx build --load` plus `docker run` of the same build folder (a copy of the one
vxcli built), the two taken in turn RUNS times, with the median ratio of the pairs.
Usage: python3 bench/real_builder.py [--runs 7] [--build build] [--langs go,js,py,rs]
"""
import base64
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from harness import ROOT

sys.path[:0] = [str(ROOT / "tests" / "engine"), str(ROOT / "tests" / "e2e")]

from engine_env import Engine, free_port  # noqa: E402
from engine_proxy import EngineProxy  # noqa: E402
from real_builder import RealBuilder  # noqa: E402

# A docker command that keeps a copy of each build folder it is given, then runs the real one.
KEEPER = """#!/bin/sh
if [ "$1 $2" = "buildx build" ]; then
  for last; do :; done
  rm -rf "$KEEP" && cp -a "$last" "$KEEP"
fi
exec {docker} "$@"
"""


def new_function(vx, scratch, platform, lang, name, **env):
    """A HOME in `scratch` signed in to `platform` and a function `name` of `lang` there (names
    are unique per account, so each row gets its own); returns (environment, folder)."""
    (scratch / "home").mkdir()
    env = {"PATH": os.environ["PATH"], "HOME": str(scratch / "home"), "TMPDIR": str(scratch),
           "LANG": "C.UTF-8", "BUILDER": "skip", "VX_API_URL": platform.url, **env}
    seconds([vx, "login", "-k", platform.api_key], env, scratch)
    seconds([vx, "function", "init", "-n", name, "-l", lang, "-d", "", "--offline"], env, scratch)
    return env, scratch / name


def seconds(argv, env, cwd):
    start = time.perf_counter()
    done = subprocess.run(argv, env=env, cwd=cwd, capture_output=True, text=True, timeout=900)
    if done.returncode != 0:
        raise RuntimeError(f"{argv} failed:\n{done.stdout[-2000:]}\n{done.stderr[-2000:]}")
    return time.perf_counter() - start


def main():
    import argparse
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--langs", default="go,js,py,rs")
    args = parser.parse_args()
    os.environ["VX_BUILD_DIR"] = args.build
    vx = str(Path(args.build) / "vxcli")
    langs = args.langs.split(",")
    from local_platform import Platform

    engine = Engine.start()
    proxy = platform = builder = None
    try:
        with tempfile.TemporaryDirectory(prefix="vxbench-") as scratch:
            scratch = Path(scratch)
            env = dict(os.environ, **engine.env)
            subprocess.run(["bash", str(ROOT / "tools/publisher/build.sh"), str(scratch / "p"),
                            "--image", "bench/publisher:latest"], check=True, env=env,
                           capture_output=True)
            engine.push_public("bench/publisher:latest", "vexalabs/publisher")
            builder = RealBuilder.start(engine, langs)
            proxy = EngineProxy(str(engine.socket), str(engine.root / "p.sock"))
            platform = Platform.start(registry="http://" + engine.registry, env=engine.env)
            configs = {"real": builder.env["DOCKER_CONFIG"],
                       "stand-in": engine.env["DOCKER_CONFIG"]}
            print(f"{'seconds':10s}" + "".join(f"{b + ' ' + w:>22s}" for b in configs
                                                for w in ("start cold", "start warm", "deploy")))
            for lang in langs:
                row = []
                for name, config in configs.items():
                    home = scratch / f"{lang}-{name}"
                    home.mkdir()
                    fenv, folder = new_function(
                        vx, home, platform, lang, f"{lang}{len(row)}", DOCKER_HOST=proxy.host, DOCKER_CONFIG=config,
                        VX_AI_TOKEN=base64.b64encode(b"x").decode(),
                        **{k: v for k, v in engine.env.items() if k.startswith("GO")})
                    port = str(free_port())
                    row.append(seconds([vx, "function", "start", "-p", port], fenv, folder))
                    row.append(seconds([vx, "function", "start", "-p", port], fenv, folder))
                    seconds([vx, "function", "stop"], fenv, folder)
                    row.append(seconds([vx, "--plain", "function", "deploy"], fenv, folder))
                print(f"{lang:10s}" + "".join(f"{v:22.1f}" for v in row), flush=True)

            # vxcli's share: the same warm build and run, by hand.
            home = scratch / "share"
            home.mkdir()
            keep = scratch / "kept"
            shim = scratch / "shim"
            shim.mkdir()
            (shim / "docker").write_text(KEEPER.format(docker=shutil.which("docker")))
            (shim / "docker").chmod(0o755)
            fenv, folder = new_function(
                vx, home, platform, "go", "share", DOCKER_HOST=engine.env["DOCKER_HOST"],
                DOCKER_CONFIG=configs["real"], KEEP=str(keep),
                PATH=f"{shim}:{os.environ['PATH']}",
                **{k: v for k, v in engine.env.items() if k.startswith("GO")})
            port = free_port()
            seconds([vx, "function", "start", "-p", str(port)], fenv, folder)
            denv = dict(fenv, PATH=os.environ["PATH"])
            by_hand = ["sh", "-c",
                       "docker buildx build --builder vexa --load -t benchbyhand \"$1\" 2>/dev/null"
                       " && docker rm -f benchbyhand >/dev/null 2>&1;"
                       " docker run -d --name benchbyhand -p \"$2:8080\" benchbyhand >/dev/null",
                       "sh", str(keep), str(free_port())]
            vx_start = [vx, "function", "start", "-p", str(port)]
            a, b = [], []
            for _ in range(args.runs):
                a.append(seconds(vx_start, denv, folder))
                b.append(seconds(by_hand, denv, folder))
            ratios = [x / y for x, y in zip(a, b)]
            print(f"\nwarm start, {args.runs} runs in turn: vxcli function start median "
                  f"{statistics.median(a):.3f} s (min {min(a):.3f}, max {max(a):.3f}); "
                  f"buildx build --load + docker run median {statistics.median(b):.3f} s "
                  f"(min {min(b):.3f}, max {max(b):.3f}); ratio of pairs median "
                  f"{statistics.median(ratios):.3f} (min {min(ratios):.3f}, "
                  f"max {max(ratios):.3f})")
            seconds([vx, "function", "stop"], denv, folder)
            engine.docker("rm", "-f", "benchbyhand")
    finally:
        if platform:
            platform.stop()
        if proxy:
            proxy.close()
        if builder:
            builder.stop()
        engine.stop()


if __name__ == "__main__":
    main()
