"""Asks real shells what they complete, each loading vxcli's completion the way a user's shell
does: bash through bash-completion's loader, zsh through compinit and its fpath, fish through
its vendor completion folders. Each function takes the command lines typed so far and returns,
per line, the sorted words offered for the last word."""
import os
import shutil
import subprocess
from pathlib import Path

HERE = Path(__file__).resolve().parent
BASH_COMPLETION = Path("/usr/share/bash-completion/bash_completion")


def _answers(output: str) -> list[list[str]]:
    answers, current = [], []
    for line in output.splitlines():
        if line == "--":
            answers.append(sorted(set(current)))
            current = []
        elif line:
            current.append(line.split("\t")[0])
    return answers


def _base_env(prefix: Path, home: Path) -> dict:
    return {
        "PATH": f"{prefix / 'bin'}:{os.environ.get('PATH', '/usr/bin:/bin')}",
        "HOME": str(home),
        "XDG_DATA_DIRS": f"{prefix / 'share'}:/usr/share",
        "XDG_CONFIG_HOME": str(home / ".config"),
        "XDG_DATA_HOME": str(home / ".local/share"),
        "LANG": "C.UTF-8",
        "TERM": "dumb",
    }


def bash_words(line: str) -> list[str]:
    """COMP_WORDS as bash makes them: split at blanks, and at "=" which stands as its own word."""
    words = []
    for word in line.split():
        parts = word.split("=")
        for i, part in enumerate(parts):
            if i:
                words.append("=")
            if part:
                words.append(part)
    if line.endswith(" "):
        words.append("")
    return words


BASH_DRIVER = r"""
source /usr/share/bash-completion/bash_completion
__load_completion vxcli || exit 3
complete -p vxcli
echo --
spec=$(complete -p vxcli)
func=${spec#*-F }
func=${func%% *}
ask() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$func" vxcli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}"
    echo --
}
"""


def bash(prefix: Path, home: Path, lines: list[str]) -> tuple[str, list[list[str]]]:
    """Returns what `complete -p vxcli` prints, and the answers."""
    script = BASH_DRIVER
    for line in lines:
        script += "ask " + " ".join("'" + w.replace("'", "'\\''") + "'" for w in bash_words(line)) + "\n"
    r = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], env=_base_env(prefix, home),
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, (r.stdout, r.stderr)
    spec, _, rest = r.stdout.partition("--\n")
    return spec.strip(), _answers(rest)


def zsh(prefix: Path, home: Path, lines: list[str]) -> list[list[str]]:
    fpath = prefix / "share/zsh/site-functions"
    r = subprocess.run(["zsh", "-f", str(HERE / "zsh_complete.zsh"), str(fpath), *lines],
                       env=_base_env(prefix, home), capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, (r.stdout, r.stderr)
    return _answers(r.stdout)


def fish(prefix: Path, home: Path, lines: list[str]) -> list[list[str]]:
    script = "for line in $argv; complete -C $line; printf '%s\n' --; end"
    r = subprocess.run(["fish", "-c", script, *lines], env=_base_env(prefix, home),
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, (r.stdout, r.stderr)
    return _answers(r.stdout)


def have(shell: str) -> bool:
    return shutil.which(shell) is not None and (shell != "bash" or BASH_COMPLETION.exists())
