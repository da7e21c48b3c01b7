#!/usr/bin/env python3
"""A sign-in against the local platform (`logout -q` then `login -k KEY`: two requests) beside
curl making the same two requests. Prints the median of each and the ratio of medians.
Usage: python3 bench/signin.py [--runs 30] [--build build]
"""
import json
import os
import subprocess
import sys
import tempfile
import time

from harness import ROOT, arguments, print_ratios, run_ms

sys.path.insert(0, str(ROOT / "tests" / "e2e"))


def main():
    args, vx = arguments(runs=30, description=__doc__)
    from local_platform import Platform  # finds vexa-local through VX_BUILD_DIR

    platform = Platform.start()
    try:
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home, VX_API_URL=platform.url)
            key = platform.api_key
            body = json.dumps({"key": key})

            def vxcli_signin():
                return run_ms([vx, "logout", "-q"], env) + run_ms([vx, "login", "-k", key], env)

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

    print_ratios("what", samples, "curl, same two requests", args.runs)


if __name__ == "__main__":
    sys.exit(main())
