"""Helpers for the install tests: the build's files, an install tree, and what help shows."""
import os
import re
import subprocess
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE_DIR = Path(os.environ.get("VX_SOURCE_DIR") or HERE.parents[1])
BUILD_DIR = Path(os.environ.get("VX_BUILD_DIR") or SOURCE_DIR / "build")
BIN = Path(os.environ.get("VX_BIN") or BUILD_DIR / "vxcli")

# Where each installed file lands below the prefix.
INSTALLED_FILES = [
    "bin/vxcli",
    "bin/vexa-local",
    "share/bash-completion/completions/vxcli",
    "share/zsh/site-functions/_vxcli",
    "share/fish/vendor_completions.d/vxcli.fish",
    "share/man/man1/vxcli.1.gz",
    "share/man/man1/vexa-local.1.gz",
    "share/doc/vxcli/copyright",
    "share/doc/vxcli/changelog.gz",
    "share/lintian/overrides/vxcli",
]


def install(prefix: Path, destdir: Path | None = None) -> subprocess.CompletedProcess:
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir is not None:
        env["DESTDIR"] = str(destdir)
    return subprocess.run(
        ["cmake", "--install", str(BUILD_DIR), "--prefix", str(prefix)],
        env=env, capture_output=True, text=True, timeout=300)


def run_vxcli(binary: Path, *args: str) -> subprocess.CompletedProcess:
    """Runs vxcli in a throw-away HOME (every run creates ~/.vxconf)."""
    with tempfile.TemporaryDirectory() as home:
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8"}
        return subprocess.run([str(binary), *args], env=env, capture_output=True, text=True,
                              timeout=60)


@dataclass
class HelpNode:
    """One command as its help screen shows it."""
    path: list[str]
    commands: dict[str, list[str]] = field(default_factory=dict)  # name -> aliases
    flags: list[str] = field(default_factory=list)  # words a user types: --name, -n, -nf


def _section(text: str, title: str) -> list[str]:
    lines = text.splitlines()
    if title not in lines:
        return []
    rows = []
    for line in lines[lines.index(title) + 1:]:
        if not line.strip():
            break
        rows.append(line)
    return rows


def _left(row: str) -> str:
    return re.split(r"\s{2,}", row.strip(), maxsplit=1)[0]


def _flag_words(row: str) -> list[str]:
    # "--no-folder, --nf" or "--name value, -n value": the first is the long name, the rest are
    # aliases, which a user types with one dash.
    forms = [part.split(" ")[0] for part in _left(row).split(", ")]
    return [forms[0]] + ["-" + alias.lstrip("-") for alias in forms[1:]]


def help_tree(binary: Path = BIN) -> list[HelpNode]:
    """Every command the help screens list, top level first, read from the program's own help."""
    nodes = []

    def visit(path: list[str]) -> None:
        r = run_vxcli(binary, *path, "--help")
        assert r.returncode == 0, (path, r.stdout, r.stderr)
        node = HelpNode(path)
        for row in _section(r.stdout, "COMMANDS:"):
            names = _left(row).split(", ")
            node.commands[names[0]] = names[1:]
        options = "GLOBAL OPTIONS:" if not path else "OPTIONS:"
        for row in _section(r.stdout, options):
            node.flags.extend(_flag_words(row))
        nodes.append(node)
        for name in node.commands:
            visit(path + [name])

    visit([])
    return nodes
