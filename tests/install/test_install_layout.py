"""`cmake --install` into a temporary prefix (and under DESTDIR) and the Debian package built by
CPack hold the program, the local platform, the completions and the manual page."""
import gzip
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from installed import BIN, BUILD_DIR, INSTALLED_FILES, install, run_vxcli  # noqa: E402


def test_install_into_a_prefix(tmp_path):
    r = install(tmp_path / "opt")
    assert r.returncode == 0, r.stderr
    for name in INSTALLED_FILES:
        path = tmp_path / "opt" / name
        assert path.is_file(), name
        assert os.access(path, os.X_OK) == name.startswith("bin/"), name
    # Only /usr needs the second zsh folder (below).
    assert not (tmp_path / "opt/share/zsh/vendor-completions").exists()
    for name in ("share/bash-completion/completions/vxcli", "share/man/man1/vxcli.1.gz"):
        assert (tmp_path / "opt" / name).read_bytes() == (BUILD_DIR / name).read_bytes()
    # The compressed page is the page the build wrote.
    assert gzip.decompress((tmp_path / "opt/share/man/man1/vxcli.1.gz").read_bytes()) == \
        (BUILD_DIR / "share/man/man1/vxcli.1").read_bytes()

    installed = run_vxcli(tmp_path / "opt/bin/vxcli", "--version")
    assert installed.returncode == 0
    assert installed.stdout == run_vxcli(BIN, "--version").stdout
    local = subprocess.run([str(tmp_path / "opt/bin/vexa-local"), "--help"], capture_output=True,
                           text=True, timeout=60)
    assert local.returncode == 0


def test_install_honours_destdir(tmp_path):
    r = install(Path("/usr"), destdir=tmp_path / "stage")
    assert r.returncode == 0, r.stderr
    for name in INSTALLED_FILES + ["share/zsh/vendor-completions/_vxcli"]:
        assert (tmp_path / "stage/usr" / name).is_file(), name
    assert sorted(p.name for p in tmp_path.iterdir()) == ["stage"]


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    out = tmp_path_factory.mktemp("deb")
    r = subprocess.run(["cpack", "-G", "DEB", "--config", str(BUILD_DIR / "CPackConfig.cmake"),
                        "-B", str(out)], cwd=out, capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, (r.stdout, r.stderr)
    debs = list(out.glob("*.deb"))
    assert len(debs) == 1, r.stdout
    return debs[0]


def test_package_holds_the_files(package):
    listing = subprocess.run(["dpkg-deb", "-c", str(package)], capture_output=True, text=True,
                             check=True).stdout
    paths = {line.split()[-1] for line in listing.splitlines()}
    for name in INSTALLED_FILES + ["share/zsh/vendor-completions/_vxcli"]:
        assert f"./usr/{name}" in paths, name
    modes = {line.split()[-1]: line.split()[0] for line in listing.splitlines()}
    assert modes["./usr/bin/vxcli"] == "-rwxr-xr-x"
    assert modes["./usr/share/man/man1/vxcli.1.gz"] == "-rw-r--r--"


def test_package_states_its_dependencies(package):
    def field(name):
        return subprocess.run(["dpkg-deb", "-f", str(package), name], capture_output=True,
                              text=True, check=True).stdout.strip()

    assert field("Package") == "vxcli"
    cache = (BUILD_DIR / "CMakeCache.txt").read_text()
    version = re.search(r"^VX_VERSION:STRING=(.*)$", cache, re.M).group(1)
    # A build without a release number takes the day it was configured.
    assert re.fullmatch(re.escape(version) if version else r"\d\d\.\d\d\.\d\d", field("Version"))
    depends = [d.strip() for d in field("Depends").split(",")]
    names = [d.split(" ")[0] for d in depends]
    # vxcli opens libcurl at run time, so no tool sees its need; libc comes from the linked
    # libraries. Each package is named once.
    assert "libcurl4 (>= 7.75)" in depends and "libc6" in names
    assert len(names) == len(set(names)), depends
    assert field("Maintainer")


def test_package_passes_lintian(package):
    r = subprocess.run(["lintian", "--fail-on", "error,warning", str(package)],
                       capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, (r.stdout, r.stderr)
    assert not [line for line in r.stdout.splitlines() if line[:2] in ("E:", "W:")], r.stdout
