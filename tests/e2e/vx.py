"""Helpers for running the built vxcli the way a user does: fresh HOME, pipes or a terminal."""
import hashlib
import os
import pty
import select
import termios
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

BIN = os.environ.get("VX_BIN") or str(Path(__file__).resolve().parents[2] / "build" / "vxcli")
BUILD_DIR = Path(os.environ.get("VX_BUILD_DIR") or Path(BIN).parent)

# The build's default passphrases; tests read them from the CMake cache so they never drift.
def _cache_value(name):
    for line in (BUILD_DIR / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise KeyError(name)


GLOBAL_PASSPHRASE = os.environ.get("VX_GLOBAL_PASSPHRASE") or _cache_value("VX_GLOBAL_PASSPHRASE")
FUNCTION_PASSPHRASE = os.environ.get("VX_FUNCTION_PASSPHRASE") or _cache_value("VX_FUNCTION_PASSPHRASE")


def seal(plain: bytes, passphrase: str) -> bytes:
    nonce = os.urandom(12)
    key = hashlib.sha256(passphrase.encode()).digest()
    return nonce + AESGCM(key).encrypt(nonce, plain, None)


def unseal(sealed: bytes, passphrase: str) -> bytes:
    key = hashlib.sha256(passphrase.encode()).digest()
    return AESGCM(key).decrypt(sealed[:12], sealed[12:], None)


@dataclass
class Result:
    status: int
    out: str
    err: str


class Workspace:
    """A fresh HOME and working folder for one test."""

    def __init__(self, root: Path, env=None):
        self.home = root / "home"
        self.cwd = root / "work"
        self.home.mkdir()
        self.cwd.mkdir()
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.home),
            "TMPDIR": str(root),
            "LANG": "C.UTF-8",
        }
        if env:
            self.env.update(env)

    @property
    def vxconf(self) -> Path:
        return self.home / ".vxconf"

    def config_text(self) -> str:
        return unseal(self.vxconf.read_bytes(), GLOBAL_PASSPHRASE).decode()

    def write_config(self, text: str):
        self.vxconf.write_bytes(seal(text.encode(), GLOBAL_PASSPHRASE))
        self.vxconf.chmod(0o600)

    def run(self, *args, input=None, env=None, cwd=None, timeout=60) -> Result:
        full_env = dict(self.env, **(env or {}))
        proc = subprocess.run([BIN, *args], input=(input or "").encode(), capture_output=True,
                              env=full_env, cwd=cwd or self.cwd, timeout=timeout)
        return Result(proc.returncode, proc.stdout.decode(errors="replace"),
                      proc.stderr.decode(errors="replace"))

    def run_tty(self, *args, keys=b"", after=b"", env=None, cwd=None, timeout=30) -> Result:
        """Runs under a pseudo-terminal; `keys` are typed once the program starts reading, or
        once its output holds `after`. The result's `echo` says whether the terminal echoes
        typed keys once the program is done."""
        full_env = dict(self.env, TERM="xterm", **(env or {}))
        main, child = pty.openpty()
        proc = subprocess.Popen([BIN, *args], stdin=child, stdout=child, stderr=subprocess.PIPE,
                                env=full_env, cwd=cwd or self.cwd, close_fds=True)
        os.close(child)
        output = b""
        if keys and not after:
            os.write(main, keys)
            keys = b""
        deadline = time.time() + timeout
        while time.time() < deadline:
            ready, _, _ = select.select([main], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(main, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                output += chunk
                if keys and after in output:
                    os.write(main, keys)
                    keys = b""
            elif proc.poll() is not None:
                break
        proc.wait(timeout=5)
        # On Linux the main side reads the terminal settings of the program's side.
        echo = bool(termios.tcgetattr(main)[3] & termios.ECHO)
        err = proc.stderr.read().decode(errors="replace")
        os.close(main)
        result = Result(proc.returncode, output.decode(errors="replace"), err)
        result.echo = echo
        return result


def sign_in(ws: Workspace) -> Workspace:
    """Signs `ws` in to its platform with the seeded key, then forgets the requests of the
    sign-in so that a test sees only its own."""
    r = ws.run("login", "-k", ws.platform.api_key)
    assert r.status == 0, (r.out, r.err)
    ws.platform.reset()
    return ws


def signed_in_workspace(root: Path, platform) -> Workspace:
    """A workspace at `root` whose server is `platform`, signed in with its seeded key."""
    ws = Workspace(root, env={"VX_API_URL": platform.url})
    ws.platform = platform
    return sign_in(ws)
