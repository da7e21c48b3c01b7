#!/usr/bin/env python3
"""Fails when README's picture of the layers disagrees with cmake/Layers.cmake: every library
must be in the picture, and each one may link only libraries on lower rows of it."""
import re
import sys
from pathlib import Path

root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
layers = {}
for name, deps in re.findall(r"^vx_layer\((\w+)(?:\s+DEPENDS([^)]*))?\)",
                             (root / "cmake/Layers.cmake").read_text(), re.M):
    layers[name] = deps.split()
readme = (root / "README.md").read_text()
match = re.search(r"\n\n((?:    main\n)(?:    \S.*\n)+)", readme)
if not layers or not match:
    sys.exit("check-layers: no vx_layer lines, or no layer picture starting with 'main' in README")
rows = [line.split() for line in match[1].splitlines()]
row_of = {name: len(rows) - i for i, row in enumerate(rows) for name in row}  # bottom row is 1

faults = []
for name, deps in layers.items():
    if name not in row_of:
        faults.append(f"{name} is a library but not in README's picture")
        continue
    for dep in deps:
        if row_of.get(dep, len(rows) + 1) >= row_of[name]:
            faults.append(f"{name} links {dep}, which is not on a lower row of README's picture")
if faults:
    print("\n".join(faults), file=sys.stderr)
    sys.exit(1)
