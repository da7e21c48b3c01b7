"""The manual page: renders without warnings and describes what help shows, the settings, the
files, the exit status and an example session, never a secret's value."""
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from installed import BUILD_DIR, SOURCE_DIR, help_tree  # noqa: E402

PAGE = BUILD_DIR / "share/man/man1/vxcli.1"


def _render(page: Path) -> str:
    r = subprocess.run(["groff", "-man", "-ww", "-Tutf8", "-P-c", str(page)],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and r.stderr == "", r.stderr
    # Drop the overstrike sequences of bold and underlined text.
    return re.sub(r".\x08", "", r.stdout)


def _section(text: str, title: str) -> str:
    lines = text.splitlines()
    start = lines.index(title)
    end = next((i for i in range(start + 1, len(lines)) if re.match(r"^[A-Z][A-Z ]+$", lines[i])),
               len(lines))
    return "\n".join(lines[start:end])


def _settings() -> list[str]:
    text = (SOURCE_DIR / "cmake/Settings.cmake").read_text()
    return re.findall(r"^vx_setting\(\w+ (VX_[A-Z_]+) ", text, re.M)


def test_renders_without_warnings():
    _render(PAGE)
    r = subprocess.run(["man", "--warnings", "-l", str(PAGE)], capture_output=True, text=True,
                       timeout=60, env={**os.environ, "MANPAGER": "cat", "MANWIDTH": "100"})
    assert r.returncode == 0 and r.stderr == "", r.stderr
    assert "vxcli - " in r.stdout


def test_every_visible_command_and_flag_is_described():
    text = _render(PAGE)
    commands = _section(text, "COMMANDS")
    for node in help_tree():
        if not node.path:
            options = _section(text, "GLOBAL OPTIONS")
            assert all(flag in options for flag in node.flags)
            continue
        heading = "vxcli " + " ".join(node.path)
        assert re.search(rf"^   {re.escape(heading)}$", commands, re.M), heading
        body = commands.split(heading + "\n", 1)[1].split("\n   vxcli ", 1)[0]
        for flag in node.flags:
            assert re.search(rf"(^|[ ,]){re.escape(flag)}[ ,\n]", body, re.M), (heading, flag)
    for hidden in ("vxcli fix", "--plain", "--external"):
        assert hidden not in text
    update = commands.split("   vxcli update\n", 1)[1].split("\n   vxcli ", 1)[0]
    assert "--force" not in update and "--version" not in update


def test_environment_files_exit_status_and_example():
    text = _render(PAGE)
    environment = _section(text, "ENVIRONMENT")
    for name in _settings() + ["BUILDER", "NO_COLOR"]:
        assert re.search(rf"^       {name}\b", environment, re.M), name
    files = _section(text, "FILES")
    assert "~/.vxconf" in files and ".vxfunction" in files
    status = _section(text, "EXIT STATUS")
    assert re.search(r"^       0 ", status, re.M) and re.search(r"^       1 ", status, re.M)
    example = _section(text, "EXAMPLES")
    assert "$ vxcli login -k" in example and "$ vxcli function deploy" in example


def test_no_secret_value_reaches_the_page(tmp_path):
    # The generator only names the settings; values given to the build or its environment stay
    # out of every generated file.
    secret = "s3cr3t-value-7f1e"
    env = {**os.environ, "VX_AI_TOKEN": secret, "VX_STORE_SECRET_KEY": secret,
           "VX_STORE_ACCESS_KEY": secret, "VX_GLOBAL_PASSPHRASE": secret}
    r = subprocess.run([os.environ.get("VX_DOCGEN", str(BUILD_DIR / "tools/docgen/vxcli-docgen")),
                        str(tmp_path), str(BUILD_DIR / "tools/docgen/settings.tsv"), "1.0",
                        "2026-01-01"], env=env, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    files = [p for p in (tmp_path / "share").rglob("*") if p.is_file()]
    assert len(files) == 4
    for path in files:
        assert secret not in path.read_text(), path
    cache = (BUILD_DIR / "CMakeCache.txt").read_text()
    passphrase = re.search(r"^VX_GLOBAL_PASSPHRASE:STRING=(.*)$", cache, re.M).group(1)
    assert passphrase not in (tmp_path / "share/man/man1/vxcli.1").read_text()
