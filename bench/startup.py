#!/usr/bin/env python3
"""Start-up time of vxcli beside a bare C program that prints one line.

Runs each command N times, interleaved so that machine noise hits all of them alike, and prints
the median wall time of each and the ratio of medians. Usage:
    python3 bench/startup.py [--runs 50] [--build build]
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

from harness import arguments, print_ratios, run_ms


def bare_c_program(folder):
    source = folder / "hello.c"
    source.write_text('#include <stdio.h>\nint main(void) { puts("hello"); return 0; }\n')
    binary = folder / "hello"
    subprocess.run(["cc", "-O2", "-o", str(binary), str(source)], check=True)
    return str(binary)


def main():
    args, vx = arguments(runs=50, description=__doc__)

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
                run_ms(argv, env)
        for _ in range(args.runs):
            for name, argv in commands.items():
                times[name].append(run_ms(argv, env))

    print_ratios("command", times, "bare C", args.runs)


if __name__ == "__main__":
    sys.exit(main())
