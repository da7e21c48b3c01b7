#!/usr/bin/env python3
"""A sign-in against the local platform (`logout -q` then `login -k KEY`: two requests) beside
curl making the same two requests. Prints the median of each and the ratio of medians.
Usage: python3 bench/signin.py [--runs 30] [--build build]
"""
import argparse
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


def timed(argv, env, stdin=None):
    start = time.perf_counter_ns()
    subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   input=stdin, check=True)
    return (time.perf_counter_ns() - start) / 1e6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--build", default=str(ROOT / "build"))
    args = parser.parse_args()
    os.environ["VX_BUILD_DIR"] = args.build
    from local_platform import Platform

    vx = str(Path(args.build) / "vxcli")
    platform = Platform.start()
    try:
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home, VX_API_URL=platform.url)
            key = platform.api_key
            body = json.dumps({"key": key})

            def vxcli_signin():
                return (timed([vx, "logout", "-q"], env) + timed([vx, "login", "-k", key], env))

            def curl_signin():
                # The same two requests: the token exchange, then the account with that token.
                start = time.perf_counter_ns()
                out = subprocess.run(
                    ["curl", "-s", "-X", "POST", "-H", "Content-Type: application/json",
                     "-H", "X-Powered-By: bench", "--data", body, platform.url + "/v1/auth/apiKey"],
                    capture_output=True, check=True).stdout
                token = json.loads(out)["accessToken"]
                subprocess.run(["curl", "-s", "-H", "Authorization: " + token, "-H",
                                "X-Powered-By: bench", platform.url + "/v1/user/"],
                               stdout=subprocess.DEVNULL, check=True)
                return (time.perf_counter_ns() - start) / 1e6

            for _ in range(3):
                vxcli_signin(), curl_signin()
            samples = {"vxcli logout -q + login": [], "curl, same two requests": []}
            for _ in range(args.runs):
                samples["vxcli logout -q + login"].append(vxcli_signin())
                samples["curl, same two requests"].append(curl_signin())
    finally:
        platform.stop()

    base = statistics.median(samples["curl, same two requests"])
    print(f"{'what':28} {'median ms':>10} {'ratio':>7}   ({args.runs} runs each)")
    for name, values in samples.items():
        median = statistics.median(values)
        print(f"{name:28} {median:10.2f} {median / base:7.2f}")


if __name__ == "__main__":
    sys.exit(main())
