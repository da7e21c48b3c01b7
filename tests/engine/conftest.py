"""One private Docker engine per test session (see engine_env.py), shared by every file here."""
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "e2e"))

from engine_env import BINFMT, Engine  # noqa: E402
from engine_proxy import EngineProxy  # noqa: E402

ROOT = HERE.parents[1]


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


@pytest.fixture(scope="session")
def images(engine, tmp_path_factory):
    """The publisher's real image and the two utility stand-ins, in the mirror under their
    public names, so that the engine pulls them as on a user's machine."""
    out = tmp_path_factory.mktemp("publisher")
    env = dict(subprocess.os.environ, **engine.env)
    subprocess.run(["bash", str(ROOT / "tools" / "publisher" / "build.sh"), str(out), "--image",
                    "vxtest/publisher-local:latest"], check=True, env=env, timeout=900)
    engine.push_public("vxtest/publisher-local:latest", "vexalabs/publisher")
    tar = engine.root / "busybox.tar"
    for name in ("vxtest/utility-local:latest",):
        engine.docker("import", "-c", 'ENTRYPOINT ["/bin/true"]', str(tar), name, check=True)
    engine.push_public("vxtest/utility-local:latest", "multiarch/qemu-user-static")
    engine.push_public("vxtest/utility-local:latest", BINFMT)
    engine.docker("rmi", "-f", "vxtest/utility-local:latest", "vxtest/publisher-local:latest")


@pytest.fixture(scope="session")
def proxy(engine):
    p = EngineProxy(str(engine.socket), str(engine.root / "p.sock"))
    try:
        yield p
    finally:
        p.close()
