"""A real registry (Debian's docker-registry) on loopback and the publisher binary, for tests of
the image path: vexa-local's /v2/ gate in front of the registry, and RegisterImage's check."""
import re
import secrets
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def bcrypt_line(user, password):
    """An htpasswd line (bcrypt, the one scheme docker-registry reads) made by the C library."""
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        import crypt
    return f"{user}:{crypt.crypt(password, crypt.mksalt(crypt.METHOD_BLOWFISH))}\n"


class Registry:
    """With `gated` (the default) the registry answers only to the credentials in
    `credentials_file` ("user:password"), which vexa-local is given."""

    def __init__(self, gated=True):
        self.root = Path(tempfile.mkdtemp(prefix="vxreg-"))
        self.user, self.password = "gate", secrets.token_hex(16)
        self.credentials_file = self.root / "credentials"
        self.credentials_file.write_text(f"{self.user}:{self.password}\n")
        auth = ""
        if gated:
            (self.root / "htpasswd").write_text(bcrypt_line(self.user, self.password))
            auth = f"auth:\n  htpasswd:\n    realm: gate\n    path: {self.root / 'htpasswd'}\n"
        config = self.root / "config.yml"
        # Port 0: the registry takes a free port itself and names it in its log.
        config.write_text("version: 0.1\n"
                          f"storage:\n  filesystem:\n    rootdirectory: {self.root / 'data'}\n"
                          "http:\n  addr: 127.0.0.1:0\n"
                          "log:\n  level: info\n" + auth)
        log = self.root / "registry.log"
        with log.open("wb") as sink:
            self.process = subprocess.Popen(["docker-registry", "serve", str(config)],
                                            stdout=sink, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and self.process.poll() is None:
            found = re.search(r'msg="listening on (127\.0\.0\.1:\d+)"', log.read_text())
            if found:
                self.address = found.group(1)
                return
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("docker-registry did not start")

    @property
    def url(self):
        return "http://" + self.address

    def basic(self):
        """The Authorization header value of the gate's credentials."""
        import base64
        return "Basic " + base64.b64encode(f"{self.user}:{self.password}".encode()).decode()

    def gate_options(self):
        """Platform.start options for a gate in front of this registry."""
        return {"registry": self.url, "registry_credentials": self.credentials_file}

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        subprocess.run(["rm", "-rf", str(self.root)])


@pytest.fixture(scope="session")
def registry():
    r = Registry()
    try:
        yield r
    finally:
        r.stop()


@pytest.fixture(scope="session")
def publisher(tmp_path_factory):
    """The publisher built from tools/publisher as a static binary."""
    out = tmp_path_factory.mktemp("publisher")
    subprocess.run(["bash", str(ROOT / "tools" / "publisher" / "build.sh"), str(out)], check=True,
                   timeout=900)
    return out / "publisher"


def oci_archive(folder: Path, platforms=("linux/amd64", "linux/arm64")):
    """An OCI layout archive made by the buildx stand-in's writer."""
    import sys
    sys.path.insert(0, str(ROOT / "tests" / "engine" / "buildx"))
    import oci_layout
    root = folder / "root"
    (root / "bin").mkdir(parents=True)
    (root / "bin" / "hello").write_text("#!/bin/sh\necho hello\n")
    archive = folder / "oci.tar"
    oci_layout.write(archive, root, list(platforms), "x:y", {"Cmd": ["/bin/sh", "/start.sh"]})
    return archive
