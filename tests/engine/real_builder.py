"""The real builder beside the private engine: buildx and BuildKit at the versions
scripts/buildkit.sh pins (built into the project's cache folder the first time), buildkitd as a
host process on a private folder and socket, and the templates' base images as local stand-ins
(scripts/base-substitutes.sh) in the engine's mirror, which buildkitd pulls public names from.

`RealBuilder.start(engine, langs)` gives:
  builder.env     engine.env with a DOCKER_CONFIG whose buildx plugin is the real one and
                  whose builder "vexa" is this buildkitd (remote driver), as a user would make
                  it for a daemon already running
  builder.buildx  the buildx program, builder.addr the daemon's address
`stop()` ends the daemon by PID and removes its folder, mounts included.
"""
import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

from engine_env import _die_with_parent

ROOT = Path(__file__).resolve().parents[2]
SCRIPTS = ROOT / "scripts"


def _bash(script, timeout):
    return subprocess.run(["bash", "-c", f"source {SCRIPTS / 'buildkit.sh'}\n{script}"],
                          capture_output=True, text=True, timeout=timeout)


class RealBuilder:
    def __init__(self, engine):
        self.engine = engine
        # The socket path must stay short.
        self.root = Path(tempfile.mkdtemp(prefix="vxk-", dir="/tmp"))
        self.addr = f"unix://{self.root}/bk/buildkitd.sock"
        self._proc = None
        self.env = {}

    @classmethod
    def start(cls, engine, langs):
        builder = cls(engine)
        try:
            builder._install()
            builder._start_daemon()
            builder._push_substitutes(langs)
            builder._make_builder()
        except BaseException:
            builder.stop()
            raise
        return builder

    def _install(self):
        done = _bash(f'install_real_builder >&2 && write_buildkitd_config "{self.root}/bk" '
                     f'"{self.engine.registry}" && echo "$real_builder_bin"', timeout=1200)
        assert done.returncode == 0, done.stderr[-3000:]
        self.bin = Path(done.stdout.strip())
        self.buildx = self.bin / "buildx"

    def _start_daemon(self):
        folder = self.root / "bk"
        self._proc = subprocess.Popen(
            [str(self.bin / "buildkitd"), "--config", str(folder / "buildkitd.toml"),
             "--root", str(folder / "root"), "--addr", self.addr],
            stdout=open(folder / "buildkitd.log", "wb"), stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self._proc.poll() is not None:
                break
            probe = subprocess.run([str(self.bin / "buildctl"), "--addr", self.addr, "debug",
                                    "workers"], capture_output=True, timeout=30)
            if probe.returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("buildkitd not ready:\n" + self.log()[-3000:])

    def _push_substitutes(self, langs):
        done = subprocess.run(["bash", str(SCRIPTS / "base-substitutes.sh"), "build", self.addr,
                               self.engine.registry, str(self.root / "subs"), *langs],
                              capture_output=True, text=True, timeout=900)
        assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-3000:]
        shutil.rmtree(self.root / "subs", ignore_errors=True)

    def _make_builder(self):
        config = self.root / "docker-config"
        (config / "cli-plugins").mkdir(parents=True)
        (config / "cli-plugins" / "docker-buildx").symlink_to(self.buildx)
        self.env = dict(self.engine.env, DOCKER_CONFIG=str(config))
        made = self.docker("buildx", "create", "--name", "vexa", "--driver", "remote", self.addr)
        assert made.returncode == 0, made.stderr

    def check_bases(self, dockerfile):
        """Fails unless every image `dockerfile` starts FROM is in the mirror."""
        done = subprocess.run(["bash", str(SCRIPTS / "base-substitutes.sh"), "check",
                               self.engine.registry, str(dockerfile)],
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr

    def docker(self, *args, timeout=300):
        return subprocess.run(["docker", *args], env=dict(os.environ, **self.env),
                              capture_output=True, text=True, timeout=timeout)

    def log(self):
        try:
            return (self.root / "bk" / "buildkitd.log").read_text(errors="replace")
        except OSError:
            return ""

    def stop(self):
        if self._proc is not None and self._proc.poll() is None:
            self._proc.send_signal(signal.SIGTERM)
            try:
                self._proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
        self._proc = None
        # Mounts a stopped build left keep the folder from going.
        prefix = f" {self.root}/"
        with open("/proc/self/mounts") as mounts:
            points = [line.split()[1] for line in mounts if prefix in line]
        for point in sorted(points, reverse=True):
            subprocess.run(["umount", "-l", point], capture_output=True)
        shutil.rmtree(self.root, ignore_errors=True)
