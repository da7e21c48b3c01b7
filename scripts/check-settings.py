#!/usr/bin/env python3
"""Fails when README's table of settings differs from cmake/Settings.cmake, the table the program
is built from: the same variables, in the same order."""
import re
import sys
from pathlib import Path

root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
built = re.findall(r"^vx_setting\(\w+ (VX_\w+) ", (root / "cmake/Settings.cmake").read_text(), re.M)
readme = (root / "README.md").read_text()
section = readme.split("\n## Settings\n", 1)[1].split("\n## ", 1)[0]
documented = re.findall(r"^\| (VX_\w+) \|", section, re.M)
if not built:
    sys.exit("cmake/Settings.cmake: no vx_setting lines found")
if built != documented:
    print("README's settings differ from cmake/Settings.cmake", file=sys.stderr)
    print(f"  only in cmake/Settings.cmake: {sorted(set(built) - set(documented))}", file=sys.stderr)
    print(f"  only in README.md:            {sorted(set(documented) - set(built))}", file=sys.stderr)
    if set(built) == set(documented):
        print("  same variables in a different order", file=sys.stderr)
    sys.exit(1)
