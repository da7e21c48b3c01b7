"""The other ways users reach an engine, set up beside the private dockerd for one test run:

  TlsListener     certificates made with openssl (a CA, the engine's certificate for 127.0.0.1,
                  a client certificate) and the dockerd flags of a TLS-verified TCP listener on
                  loopback (port 0: dockerd picks one and its log says which)
  TcpForwarder    TCP on a loopback port the kernel picks, forwarded byte for byte to a unix
                  socket (the engine's, or the engine proxy's): how a client sees an engine
                  published on tcp://, without TLS or, given the TlsListener's files, with it
  Podman          `podman system service` on a private socket, with vfs storage, cgroupfs, the
                  ulimits this sandbox allows, and the dockerd's registry as its pull mirror
  View            one of these seen as the engine of engine_env: the environment that reaches it
                  (DOCKER_HOST and TLS variables, or a docker context) and the docker command
"""
import asyncio
import os
import re
import shutil
import socket
import ssl
import subprocess
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


class TlsListener:
    def __init__(self, folder: Path):
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)
        self.port = None
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-nodes", "-days", "2", "-subj", "/CN=vxtest engine CA", "-keyout",
                 "ca-key.pem", "-out", "ca.pem", cwd=folder)
        for stem, usage in (("server", "serverAuth"), ("client", "clientAuth")):
            ext = folder / f"{stem}.ext"
            ext.write_text(f"extendedKeyUsage={usage}\n" +
                           ("subjectAltName=IP:127.0.0.1\n" if stem == "server" else ""))
            _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-subj", f"/CN=vxtest {stem}", "-keyout", f"{stem}-key.pem", "-out",
                     f"{stem}.csr", cwd=folder)
            _openssl("x509", "-req", "-in", f"{stem}.csr", "-CA", "ca.pem", "-CAkey",
                     "ca-key.pem", "-CAcreateserial", "-days", "2", "-extfile", ext.name,
                     "-out", f"{stem}-cert.pem", cwd=folder)
        # The client's files under the names the docker command reads in DOCKER_CERT_PATH.
        self.certs = folder / "client"
        self.certs.mkdir()
        shutil.copy(folder / "ca.pem", self.certs / "ca.pem")
        shutil.copy(folder / "client-cert.pem", self.certs / "cert.pem")
        shutil.copy(folder / "client-key.pem", self.certs / "key.pem")

    def dockerd_args(self):
        f = self.folder
        return ["--host", "tcp://127.0.0.1:0", "--tlsverify", "--tlscacert", str(f / "ca.pem"),
                "--tlscert", str(f / "server-cert.pem"), "--tlskey", str(f / "server-key.pem")]

    def find_port(self, log: Path, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            match = re.search(r"API listen on 127\.0\.0\.1:(\d+)", log.read_text(errors="replace"))
            if match:
                self.port = int(match.group(1))
                return self.port
            time.sleep(0.2)
        raise RuntimeError("dockerd never said where its TLS listener is")

    @property
    def host(self):
        return f"tcp://127.0.0.1:{self.port}"


class TcpForwarder:
    """A loopback TCP listener on a port the kernel picks, forwarding each connection byte for
    byte to a unix socket. With `tls` (a TlsListener) it speaks TLS as a TLS-verified dockerd
    does: the engine's certificate for 127.0.0.1, and a client certificate of the test CA
    required. One event loop serves every connection, so that a TLS connection is only ever
    read and written by one thread. A TLS peer's close_notify ends the whole connection (no
    half-close over TLS); no client here closes its sending side before it has read the reply."""

    def __init__(self, socket_path: str, tls: "TlsListener | None" = None):
        self.target = socket_path
        context = None
        if tls is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(tls.folder / "server-cert.pem", tls.folder / "server-key.pem")
            context.load_verify_locations(tls.folder / "ca.pem")
            context.verify_mode = ssl.CERT_REQUIRED
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        self.port = listener.getsockname()[1]
        self.host = f"tcp://127.0.0.1:{self.port}"
        self._loop = asyncio.new_event_loop()
        self._server = self._loop.run_until_complete(
            asyncio.start_server(self._serve, sock=listener, ssl=context))
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._thread.start()

    async def _serve(self, client_reader, client_writer):
        try:
            engine_reader, engine_writer = await asyncio.open_unix_connection(self.target)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(_pump(client_reader, engine_writer),
                             _pump(engine_reader, client_writer), return_exceptions=True)
        for writer in (client_writer, engine_writer):
            writer.close()

    def close(self):
        async def shut():
            self._server.close()
            await self._server.wait_closed()

        asyncio.run_coroutine_threadsafe(shut(), self._loop).result(timeout=30)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(timeout=30)


async def _pump(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
        if writer.can_write_eof():
            writer.write_eof()
        else:
            writer.close()
    except (OSError, ssl.SSLError):
        writer.close()


class View:
    """An engine reached another way: `env` replaces the engine's DOCKER_HOST (and adds TLS
    variables or a context); everything else is the engine's."""

    def __init__(self, base, name, env, unset=()):
        self.base = base
        self.name = name
        self.env = {k: v for k, v in base.env.items() if k not in unset}
        self.env.update(env)
        self.unset = unset
        self.root = base.root
        self.registry = base.registry
        self.busybox = base.busybox

    def docker(self, *args, check=False, timeout=120, input=None):
        env = {k: v for k, v in os.environ.items() if k not in self.unset}
        env.update(self.env)
        return subprocess.run(["docker", *args], env=env, capture_output=True, text=True,
                              check=check, timeout=timeout, input=input)

    def running(self):
        out = self.docker("ps", "--format", "{{.Names}}").stdout
        return [line.lstrip("/") for line in out.splitlines() if line]


def tls_context(engine, tls: TlsListener, name="vxtls", host=None):
    """A docker context holding the address of the TLS listener (or `host`, a listener speaking
    TLS with its files) and the client's files, made with the docker command in a configuration
    folder of its own (the stand-in buildx plugin linked in); returns that folder."""
    config = engine.root / f"config-{name}"
    plugins = config / "cli-plugins"
    plugins.mkdir(parents=True, exist_ok=True)
    standin = Path(engine.env["DOCKER_CONFIG"]) / "cli-plugins" / "docker-buildx"
    if not (plugins / "docker-buildx").exists():
        (plugins / "docker-buildx").symlink_to(os.readlink(standin))
    env = {k: v for k, v in os.environ.items() if k != "DOCKER_HOST"}
    env["DOCKER_CONFIG"] = str(config)
    c = tls.certs
    subprocess.run(["docker", "context", "create", name, "--docker",
                    f"host={host or tls.host},ca={c / 'ca.pem'},cert={c / 'cert.pem'},"
                    f"key={c / 'key.pem'}"],
                   env=env, check=True, capture_output=True)
    return config


class Podman:
    """A Podman service for one test run; its interface is the part of engine_env.Engine the
    local-run tests use."""

    def __init__(self, root: Path, registry: str, busybox_tar: Path):
        self.root = root
        root.mkdir(parents=True, exist_ok=True)
        self.socket = root / "p.sock"
        self.registry = registry
        (root / "containers.conf").write_text(
            "[containers]\n"
            # The sandbox's hard limits are lower than the defaults Podman would ask for.
            "default_ulimits = []\n"
            "[engine]\n"
            'cgroup_manager = "cgroupfs"\n'
            'events_logger = "file"\n'
            f'events_logfile_path = "{root}/events.log"\n'
            f'tmp_dir = "{root}/tmp"\n'
            'runtime = "runc"\n'
            "[network]\n"
            f'network_config_dir = "{root}/networks"\n')
        (root / "storage.conf").write_text(
            f'[storage]\ndriver = "vfs"\nrunroot = "{root}/run"\ngraphroot = "{root}/graph"\n')
        (root / "registries.conf").write_text(
            'unqualified-search-registries = ["docker.io"]\n'
            '[[registry]]\nlocation = "docker.io"\n'
            f'[[registry.mirror]]\nlocation = "{registry}"\ninsecure = true\n'
            f'[[registry]]\nlocation = "{registry}"\ninsecure = true\n')
        self.service_env = {"CONTAINERS_CONF": str(root / "containers.conf"),
                            "CONTAINERS_STORAGE_CONF": str(root / "storage.conf"),
                            "CONTAINERS_REGISTRIES_CONF": str(root / "registries.conf")}
        config = root / "docker-config"
        (config / "cli-plugins").mkdir(parents=True)
        (config / "cli-plugins" / "docker-buildx").symlink_to(HERE / "buildx" / "docker-buildx")
        self.env = {"DOCKER_HOST": f"unix://{self.socket}", "DOCKER_CONFIG": str(config)}
        self._tar = busybox_tar
        self._proc = None

    def start(self):
        from engine_env import _die_with_parent

        env = dict(os.environ, **self.service_env)
        log = self.root / "podman.log"
        with open(log, "wb") as out:
            self._proc = subprocess.Popen(
                ["podman", "system", "service", "--time=0", f"unix://{self.socket}"], env=env,
                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                preexec_fn=_die_with_parent)
        deadline = time.monotonic() + 60
        while self.docker("version").returncode != 0:
            if self._proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("podman service not ready:\n" + log.read_text()[-3000:])
            time.sleep(0.2)
        self.busybox = "vxtest/busybox:latest"
        self.docker("import", "-c", 'CMD ["/bin/sh"]', str(self._tar), self.busybox, check=True)
        return self

    def docker(self, *args, check=False, timeout=120, input=None):
        env = dict(os.environ, **self.env)
        return subprocess.run(["docker", *args], env=env, capture_output=True, text=True,
                              check=check, timeout=timeout, input=input)

    def running(self):
        out = self.docker("ps", "--format", "{{.Names}}").stdout
        return [line.lstrip("/") for line in out.splitlines() if line]

    def stop(self):
        if self._proc is not None and self._proc.poll() is None:
            self._proc.terminate()
            try:
                self._proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
        # Podman's own cleanup of what the service left (containers, mounts) runs by itself on
        # the next start; the storage is removed with the engine's folder.
        env = dict(os.environ, **self.service_env)
        subprocess.run(["podman", "rm", "-af", "-t", "0"], env=env, capture_output=True,
                       timeout=120)
