#!/usr/bin/env python3
"""CopyFunction of a 20,000-file function folder beside `cp -a` of the same folder.

Builds a folder of FILES small files (spread over 200 sub-folders, a few symbolic links), then
copies it RUNS times with each tool, interleaved, into fresh targets on the same file system,
and prints the median of each and their ratio (goal: CopyFunction / cp -a <= 1.0). Usage:
    python3 bench/copy_function.py [--files 20000] [--runs 7] [--build build]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def make_folder(root: Path, files: int):
    for i in range(files):
        folder = root / f"pkg{i % 200:03d}"
        folder.mkdir(exist_ok=True)
        (folder / f"file{i:05d}.js").write_text(f"module.exports = {i};\n" * (1 + i % 8))
    for i in range(20):
        os.symlink(f"pkg{i:03d}", root / f"link{i}")


def timed(argv):
    start = time.perf_counter_ns()
    subprocess.run(argv, check=True)
    return (time.perf_counter_ns() - start) / 1e6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--build", default=str(ROOT / "build"))
    args = parser.parse_args()
    tool = str(Path(args.build) / "vx-copy-function")
    with tempfile.TemporaryDirectory(prefix="vxbench-") as scratch:
        scratch = Path(scratch)
        source = scratch / "function"
        source.mkdir()
        make_folder(source, args.files)
        ours, cp = [], []
        for run in range(args.runs):
            target = scratch / f"vx{run}"
            target.mkdir()
            ours.append(timed([tool, str(source), str(target)]))
            shutil.rmtree(target)
            target = scratch / f"cp{run}"
            cp.append(timed(["cp", "-a", str(source), str(target)]))
            shutil.rmtree(target)
        a, b = statistics.median(ours), statistics.median(cp)
        print(f"files: {args.files}, runs: {args.runs}")
        print(f"CopyFunction  median {a:8.1f} ms")
        print(f"cp -a         median {b:8.1f} ms")
        print(f"ratio         {a / b:.2f}x")


if __name__ == "__main__":
    main()
