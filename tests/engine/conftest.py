"""One private Docker engine per test session (see engine_env.py), shared by every file here."""
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "e2e"))

from engine_env import Engine  # noqa: E402


@pytest.fixture(scope="session")
def engine():
    e = Engine.start()
    try:
        yield e
    finally:
        e.stop()


@pytest.fixture
def platform():
    """The local platform on a free loopback port, for the sign-in and the reachability check."""
    from local_platform import Platform

    p = Platform.start()
    yield p
    p.stop()
