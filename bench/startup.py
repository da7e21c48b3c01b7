#!/usr/bin/env python3
"""Start-up time of vxcli beside a bare C program that prints one line.

Runs each command N times, interleaved so that machine noise hits all of them alike, and prints
the median wall time of each and the ratio of medians. Usage:
    python3 bench/startup.py [--runs 50] [--build build]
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


def bare_c_program(folder):
    source = folder / "hello.c"
    source.write_text('#include <stdio.h>\nint main(void) { puts("hello"); return 0; }\n')
    binary = folder / "hello"
    subprocess.run(["cc", "-O2", "-o", str(binary), str(source)], check=True)
    return str(binary)


def time_once(argv, env):
    start = time.perf_counter_ns()
    subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return (time.perf_counter_ns() - start) / 1e6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--build", default=str(ROOT / "build"))
    args = parser.parse_args()
    vx = str(Path(args.build) / "vxcli")

    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        home = tmp / "home"
        home.mkdir()
        env = dict(os.environ, HOME=str(home))
        subprocess.run([vx, "--version"], env=env, stdout=subprocess.DEVNULL, check=True)
        commands = {
            "bare C": [bare_c_program(tmp)],
            "vxcli --version": [vx, "--version"],
            "vxcli --plain --help": [vx, "--plain", "--help"],
        }
        times = {name: [] for name in commands}
        for _ in range(5):  # warm the page cache
            for argv in commands.values():
                time_once(argv, env)
        for _ in range(args.runs):
            for name, argv in commands.items():
                times[name].append(time_once(argv, env))

    base = statistics.median(times["bare C"])
    print(f"{'command':24} {'median ms':>10} {'ratio':>7}   ({args.runs} runs each)")
    for name, samples in times.items():
        median = statistics.median(samples)
        print(f"{name:24} {median:10.2f} {median / base:7.2f}")


if __name__ == "__main__":
    sys.exit(main())
