"""Completion of vxcli in bash, zsh and fish, installed into a temporary prefix and loaded by each
shell the way it loads completions for a user."""
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

import shells  # noqa: E402
from installed import help_tree, install  # noqa: E402

LANGUAGES = ["cs", "go", "js", "py", "rb", "rs"]
TOP = ["env", "function", "fx", "info", "login", "logout", "node", "status", "update"]
INIT_FLAGS = ["--description", "--help", "--json", "--lang", "--name", "--no-folder",
              "--offline", "-d", "-h", "-l", "-n", "-nf", "-o"]

# What every shell offers for the last word of a partial command line. Hidden commands and
# flags (fix, --plain, --timeout of init, --id/--external of node add, update's flags, deploy's
# --quiet) are never offered.
CASES = [
    ("vxcli ", TOP),
    ("vxcli f", ["function", "fx"]),
    ("vxcli -", ["--help", "--version", "-h", "-v"]),
    ("vxcli fx init -", INIT_FLAGS),
    # zsh leaves out a flag already given, the other shells offer it again.
    ("vxcli function init -nf -", INIT_FLAGS,
     {"zsh": [f for f in INIT_FLAGS if f not in ("--no-folder", "-nf")]}),
    ("vxcli function init --lang ", LANGUAGES),
    ("vxcli function init -l p", ["py"]),
    ("vxcli function init --lang=r", ["rb", "rs"]),
    ("vxcli fx capab", ["capabilities"]),
    ("vxcli function capabilities -s", ["-sh"]),
    ("vxcli function public -i 0123 ", ["delete", "list"]),
    ("vxcli function public l", ["list"]),
    ("vxcli node add -", ["--description", "--help", "--ip", "--json", "-d", "-h", "-i"]),
    ("vxcli update -", ["--help", "--json", "-h"]),  # the hidden flags are never offered
    ("vxcli function deploy -", ["--arch", "--help", "--json", "-c", "-h"]),
    ("vxcli fix ", []),
    ("vxcli function init name -", []),
]


def _plain(words):
    # fish answers "--lang=r" with "--lang=rb"; the others with the value alone.
    return sorted({w.split("=", 1)[1] if w.startswith("-") and "=" in w else w for w in words})


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    root = tmp_path_factory.mktemp("prefix")
    r = install(root)
    assert r.returncode == 0, r.stderr
    return root


@pytest.fixture(scope="module")
def tree():
    return help_tree()


def _coverage_lines(tree):
    """For every command help lists: its subcommands after a space, its flags after a dash."""
    lines, expected = [], []
    for node in tree:
        words = "".join(w + " " for w in node.path)
        lines.append(f"vxcli {words}-")
        expected.append(sorted(node.flags))
        if node.commands:
            lines.append(f"vxcli {words}")
            expected.append(sorted(n for name, aliases in node.commands.items()
                                   for n in [name, *aliases]))
    return lines, expected


def _ask(shell, prefix, home, lines):
    if not shells.have(shell):
        pytest.skip(f"{shell} is not installed")
    if shell == "bash":
        return shells.bash(prefix, home, lines)[1]
    return getattr(shells, shell)(prefix, home, lines)


def test_help_tree_is_read():
    # The coverage tests below are only as good as this reading of the help screens.
    tree = help_tree()
    paths = [" ".join(n.path) for n in tree]
    assert "function public delete" in paths and "node add" in paths
    assert "fix" not in paths
    init = next(n for n in tree if n.path == ["function", "init"])
    assert "-nf" in init.flags and "--no-folder" in init.flags and "--timeout" not in init.flags
    assert tree[0].commands["function"] == ["fx"]


def test_bash_loads_the_completion_from_the_prefix(prefix, tmp_path):
    if not shells.have("bash"):
        pytest.skip("bash-completion is not installed")
    spec, answers = shells.bash(prefix, tmp_path, ["vxcli lo"])
    assert spec == "complete -F _vxcli vxcli"
    assert answers == [["login", "logout"]]


@pytest.mark.parametrize("shell", ["bash", "zsh", "fish"])
def test_partial_command_lines(shell, prefix, tmp_path):
    lines = [case[0] for case in CASES]
    answers = _ask(shell, prefix, tmp_path, lines)
    got = {line: _plain(answer) for line, answer in zip(lines, answers)}
    want = {case[0]: sorted(case[2].get(shell, case[1]) if len(case) > 2 else case[1])
            for case in CASES}
    assert got == want


@pytest.mark.parametrize("shell", ["bash", "zsh", "fish"])
def test_every_visible_command_and_flag_is_offered(shell, prefix, tmp_path, tree):
    lines, expected = _coverage_lines(tree)
    answers = _ask(shell, prefix, tmp_path, lines)
    assert len(answers) == len(lines)
    mismatches = {line: (want, _plain(got))
                  for line, want, got in zip(lines, expected, answers) if _plain(got) != want}
    assert not mismatches
