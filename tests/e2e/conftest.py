import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from local_platform import Platform  # noqa: E402
from vx import Workspace, sign_in  # noqa: E402


@pytest.fixture
def ws(tmp_path):
    """A fresh HOME and working folder; no platform."""
    return Workspace(tmp_path)


@pytest.fixture
def platform():
    """A local platform on a free loopback port, stopped (and checked for a clean exit) after."""
    p = Platform.start()
    yield p
    p.stop()


@pytest.fixture
def pws(tmp_path, platform):
    """A workspace whose default server is the local platform, not yet signed in."""
    w = Workspace(tmp_path, env={"VX_API_URL": platform.url})
    w.platform = platform
    return w


@pytest.fixture
def signed_in(pws):
    """A workspace signed in to the local platform with its seeded API key; the requests of the
    sign-in are forgotten so tests see only their own."""
    return sign_in(pws)
