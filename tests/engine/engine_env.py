"""A private Docker engine for one test run, and how tests reach it.

`Engine.start()` starts, on loopback and in one temporary folder:
  - Debian's `docker-registry` serving from a temporary folder on 127.0.0.1:<free port>;
  - `dockerd` on a private socket, data root and exec root (vfs, no iptables, no forwarding,
    no masquerading) whose registry mirror is that registry, so public names ("busybox",
    "multiarch/qemu-user-static", ...) are pulled from images the tests pushed there;
  - a DOCKER_CONFIG folder whose cli-plugins/ holds the buildx stand-in (buildx/docker-buildx).
Both daemons die with the test process (parent-death signal) and `stop()` ends them by PID.

Using it from a test (tests/engine/conftest.py gives the session fixture `engine`):
  engine.env            {"DOCKER_HOST": "unix://...", "DOCKER_CONFIG": "...", Go's caches and
                        proxy}: pass it to vxcli or docker; getHost then finds the socket
                        through `docker context`; the stand-in's Go builds share this user's
                        module and build caches whatever HOME a test gives
  engine.registry       "127.0.0.1:PORT", the mirror
  engine.docker(*args)  runs the docker command on the private engine (CompletedProcess)
  engine.push_public(image, "owner/name")  pushes a local image into the mirror under a public
                        name and removes the local copies, so the engine must pull it
  engine.busybox        a local image (busybox-static imported) to base test images on
"""
import ctypes
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
STANDIN = HERE / "buildx" / "docker-buildx"
BUSYBOX = "/bin/busybox"
# The binfmt installer image under the name the tests give it (VX_BINFMT_IMAGE).
BINFMT = "vxtest/binfmt"
AI_TOKEN = "vexa-local-ai-token"


def go_settings():
    """This user's Go caches and proxy settings, for builds run under a test's own HOME."""
    if shutil.which("go") is None:
        return {}
    names = ["GOMODCACHE", "GOCACHE", "GOPROXY", "GOSUMDB", "GONOSUMDB", "GOPRIVATE"]
    done = subprocess.run(["go", "env", *names], capture_output=True, text=True)
    if done.returncode != 0:
        return {}
    return {name: value for name, value in zip(names, done.stdout.splitlines()) if value}


def deploy_env(engine, proxy, platform):
    """vxcli's environment for deploying to `platform` through the engine proxy, with the
    emulator set-up skipped unless a test asks for it."""
    import base64

    return dict(engine.env, DOCKER_HOST=proxy.host, VX_API_URL=platform.url,
                VX_BINFMT_IMAGE=BINFMT, VX_AI_URL=platform.url + "/ai/v1",
                VX_AI_TOKEN=base64.b64encode(AI_TOKEN.encode()).decode(),
                VX_BUILDER_SKIP="vxskip1234")


def _die_with_parent():
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def free_port():
    """A free port below the range the kernel hands out by itself (to binds of port 0 and to
    outgoing connections), so that no other program's socket lands on it by chance while a test
    uses it. A program that picks it on purpose still can: whoever starts on it must be ready
    to find it taken (local_run.start_function picks another)."""
    try:
        low = int(Path("/proc/sys/net/ipv4/ip_local_port_range").read_text().split()[0])
    except (OSError, ValueError, IndexError):
        low = 0
    if low > 12000:
        for _ in range(100):
            port = random.randrange(10000, low)
            with socket.socket() as s:
                try:
                    s.bind(("0.0.0.0", port))
                except OSError:
                    continue
            return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get_root(port):
    """The whole reply to one GET / over HTTP/1.0 on 127.0.0.1:port (the server closes when it
    is done); OSError when nothing answers there."""
    with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
        s.sendall(b"GET / HTTP/1.0\r\n\r\n")
        data = b""
        while chunk := s.recv(4096):
            data += chunk
        return data


def busybox_rootfs(root: Path):
    """Fills `root` with busybox-static and a link for each of its applets."""
    (root / "bin").mkdir(parents=True, exist_ok=True)
    shutil.copy2(BUSYBOX, root / "bin" / "busybox")
    applets = subprocess.run([BUSYBOX, "--list"], capture_output=True, text=True).stdout.split()
    for applet in applets:
        link = root / "bin" / applet
        if applet != "busybox" and not link.exists():
            link.symlink_to("busybox")
    for folder in ("tmp", "proc", "sys", "dev", "etc"):
        (root / folder).mkdir(exist_ok=True)


class Engine:
    def __init__(self):
        # Unix socket paths are limited to about 100 bytes: keep the folder short.
        self.root = Path(tempfile.mkdtemp(prefix="vxe-", dir="/tmp"))
        self.socket = self.root / "d.sock"
        self.registry = ""
        self.env = {}
        self._procs = []

    @classmethod
    def start(cls):
        engine = cls()
        try:
            engine._start_registry()
            engine._start_dockerd()
            engine._install_standin()
            engine._import_busybox()
        except BaseException:
            engine.stop()
            raise
        return engine

    def _spawn(self, args, log):
        proc = subprocess.Popen(args, stdout=open(self.root / log, "wb"), stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        self._procs.append(proc)
        return proc

    def _start_registry(self):
        port = free_port()
        self.registry = f"127.0.0.1:{port}"
        (self.root / "registry").mkdir()
        config = self.root / "registry.yml"
        config.write_text(
            "version: 0.1\n"
            f"storage:\n  filesystem:\n    rootdirectory: {self.root / 'registry'}\n"
            "  delete:\n    enabled: true\n"
            f"http:\n  addr: {self.registry}\n"
            "log:\n  level: error\n")
        proc = self._spawn(["docker-registry", "serve", str(config)], "registry.log")
        self._wait(lambda: self._port_open(port), proc, "registry.log")

    def _start_dockerd(self):
        args = ["dockerd", "--host", f"unix://{self.socket}",
                "--data-root", str(self.root / "data"), "--exec-root", str(self.root / "exec"),
                "--pidfile", str(self.root / "dockerd.pid"), "--storage-driver", "vfs",
                "--iptables=false", "--ip-forward=false", "--ip-masq=false",
                "--registry-mirror", f"http://{self.registry}"]
        # Beside the socket, a TLS-verified TCP listener on loopback (engine_kinds.py).
        from engine_kinds import TlsListener
        self.tls = TlsListener(self.root / "tls")
        args += self.tls.dockerd_args()
        proc = self._spawn(args, "dockerd.log")
        self.env = {"DOCKER_HOST": f"unix://{self.socket}",
                    "DOCKER_CONFIG": str(self.root / "docker-config"), **go_settings()}
        self._wait(lambda: self.docker("version").returncode == 0, proc, "dockerd.log", 60)
        self.tls.find_port(self.root / "dockerd.log")

    def _install_standin(self):
        plugins = self.root / "docker-config" / "cli-plugins"
        plugins.mkdir(parents=True, exist_ok=True)
        (plugins / "docker-buildx").symlink_to(STANDIN)

    def _import_busybox(self):
        rootfs = self.root / "busybox-root"
        busybox_rootfs(rootfs)
        tar = self.root / "busybox.tar"
        subprocess.run(["tar", "-C", str(rootfs), "-cf", str(tar), "."], check=True)
        self.busybox = "vxtest/busybox:latest"
        self.docker("import", "-c", 'CMD ["/bin/sh"]', str(tar), self.busybox, check=True)

    def _port_open(self, port):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port)) == 0

    def _wait(self, ready, proc, log, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                raise RuntimeError(f"{log} ended early:\n" + (self.root / log).read_text()[-3000:])
            if ready():
                return
            time.sleep(0.2)
        raise RuntimeError(f"{log} not ready:\n" + (self.root / log).read_text()[-3000:])

    def docker(self, *args, check=False, timeout=120, input=None):
        env = dict(os.environ, **self.env)
        return subprocess.run(["docker", *args], env=env, capture_output=True, text=True,
                              check=check, timeout=timeout, input=input)

    def push_public(self, image, public_name):
        mirror_name = f"{self.registry}/{public_name if '/' in public_name else 'library/' + public_name}"
        self.docker("tag", image, mirror_name, check=True)
        self.docker("push", mirror_name, check=True, timeout=300)
        self.docker("rmi", "-f", mirror_name)

    def running(self):
        """Names of the running containers, without the leading "/"."""
        out = self.docker("ps", "--format", "{{.Names}}").stdout
        return [line for line in out.splitlines() if line]

    def stop(self):
        for proc in reversed(self._procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self._procs.clear()
        shutil.rmtree(self.root, ignore_errors=True)
