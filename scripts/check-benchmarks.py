#!/usr/bin/env python3
"""Fails when README's list of benchmarks and the files of bench/ disagree: every benchmark (and
the harness) has its entry, and every entry names a file that is there."""
import re
import sys
from pathlib import Path

root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
readme = (root / "README.md").read_text()
match = re.search(r"^### Benchmarks\n(.*?)(?=^### )", readme, re.M | re.S)
if not match:
    sys.exit("check-benchmarks: README has no '### Benchmarks' section")
listed = set(re.findall(r"^- `bench/([^`]+)`", match[1], re.M))
present = {p.name for p in (root / "bench").iterdir() if p.suffix in (".py", ".cpp")}
faults = [f"bench/{name} has no entry in README's list of benchmarks"
          for name in sorted(present - listed)]
faults += [f"README lists bench/{name}, which is not there" for name in sorted(listed - present)]
if faults:
    print("\n".join(faults), file=sys.stderr)
    sys.exit(1)
