"""The sealed files on disk: creation, damage, the other file's passphrase, and safe replacement."""
import os
import shutil
import signal
import subprocess
import time

import pytest

from vx import BIN, FUNCTION_PASSPHRASE, GLOBAL_PASSPHRASE, seal, unseal

DAMAGED = ("📝 Unable to read content of configuration file\n",
           "🩺 Configuration removed due to invalid content\n")


def test_zero_byte_config_is_removed_and_next_start_works(ws):
    ws.vxconf.write_bytes(b"")
    r = ws.run("--version")
    assert (r.status, r.out, r.err) == (1, DAMAGED[0], DAMAGED[1])
    assert not ws.vxconf.exists()
    assert ws.run("--version").status == 0
    assert ws.vxconf.exists()


@pytest.mark.parametrize("content", [
    seal(b"server: https://x.test\n", FUNCTION_PASSPHRASE),    # the other file kind's passphrase
    seal(b"user: [not, a, mapping]\n", GLOBAL_PASSPHRASE),     # opens, but is no record
    seal(b"access_token:\n    expiry: tomorrow\n", GLOBAL_PASSPHRASE),
    b"x" * 27,
])
def test_damaged_config_is_removed(ws, content):
    ws.vxconf.write_bytes(content)
    r = ws.run("info")
    assert (r.status, r.out, r.err) == (1, DAMAGED[0], DAMAGED[1])
    assert not ws.vxconf.exists()


def test_unreadable_config_is_kept(ws):
    if os.geteuid() == 0:
        pytest.skip("root reads every file")
    ws.run()
    ws.vxconf.chmod(0)
    r = ws.run("--version")
    assert r.status == 1
    assert r.out == ("📄 Failed to open configuration file :/\n🧐 Did you modify permissions?\n"
                     "🔐 Read/write permissions required\n")
    assert r.err == "🚧 Check permissions and try again!\n"
    assert ws.vxconf.exists()


def test_empty_registry_is_filled_from_server(ws):
    ws.write_config("server: http://127.0.0.1:3100\nregistry: \"\"\nemulator: true\n")
    assert ws.run("--version").status == 0
    text = ws.config_text()
    assert "\nregistry: 127.0.0.1:3100\n" in text and "\nemulator: true\n" in text


def test_env_writes_the_new_server_and_keeps_the_account(ws):
    ws.write_config("user:\n    id: u1\n    apiKey: k\n    email: a@b.test\naccess_token:\n"
                    "    token: t\n    expiry: 2030-01-01T00:00:00Z\nserver: https://x.test\n")
    r = ws.run("env", "-n", "LoCaLlY")
    assert (r.status, r.out) == (0, "👷 Validating inputs...\n🤫 Environment changed successfully!\n")
    text = ws.config_text()
    assert "    id: u1\n    apiKey: \"\"\n    email: a@b.test\n" in text
    assert "    token: \"\"\n    expiry: 0001-01-01T00:00:00Z\n" in text
    assert "\nserver: http://127.0.0.1:3100\nregistry: 127.0.0.1:3100\n" in text
    assert ws.vxconf.stat().st_mode & 0o777 == 0o600



def synced(ws, *args):
    """What the command flushes to disk: "file" for the temporary a save writes, "folder" for
    the folder that holds the file."""
    trace = ws.home.parent / "fsync.trace"
    # LeakSanitizer cannot work in a traced process; a sanitizer build is traced without it.
    env = dict(ws.env, ASAN_OPTIONS="detect_leaks=0")
    r = subprocess.run(["strace", "-f", "-y", "-e", "trace=fsync,fdatasync", "-o", str(trace),
                        BIN, *args], env=env, cwd=ws.cwd, capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr
    folder = str(ws.vxconf.parent)
    kinds = []
    for line in trace.read_text().splitlines():
        if "sync(" not in line:
            continue
        path = line.split("<", 1)[1].split(">", 1)[0]
        kinds.append("folder" if path == folder else
                     "file" if path == str(ws.vxconf) + ".tmp" else path)
    return kinds


@pytest.mark.skipif(shutil.which("strace") is None, reason="needs strace")
def test_saves_flush_what_they_must(ws):
    # A new file holds only what the next start would make again: the file is flushed before
    # it takes its name, and its folder is not.
    assert synced(ws, "--version") == ["file"]
    assert synced(ws, "--version") == []  # nothing changed, nothing written
    # A save that replaces a record makes the rename durable too.
    assert synced(ws, "env", "-n", "LoCaLlY") == ["file", "folder"]


def test_killed_save_leaves_old_file_intact(ws, tmp_path):
    """A process killed in the middle of a save never leaves a damaged file behind.

    `env` saves the file; run many times and kill each at a random moment. Every time the file
    that remains must open, and be either the old record or the new one.
    """
    ws.write_config("user:\n    id: keep-me\nserver: https://x.test\nregistry: x.test\n")
    for attempt in range(40):
        proc = subprocess.Popen([BIN, "env", "-n", "sandbox" if attempt % 2 else "locally"],
                                env=ws.env, cwd=ws.cwd, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        time.sleep(0.0005 * (attempt % 10))
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        text = unseal(ws.vxconf.read_bytes(), GLOBAL_PASSPHRASE).decode()
        assert "    id: keep-me\n" in text
    leftovers = [p.name for p in ws.home.iterdir() if p.name != ".vxconf"]
    # A killed writer may leave its temporary file; it never replaces the real one.
    assert set(leftovers) <= {".vxconf.tmp"}


def test_full_disk_keeps_old_file(tmp_path):
    """On a file system with no room left, a save fails and the old file stays as it was."""
    from vx import Workspace
    mount = tmp_path / "small"
    mount.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,nr_inodes=64", "tmpfs", str(mount)],
                      capture_output=True).returncode != 0:
        pytest.skip("cannot mount a tmpfs here")
    try:
        ws = Workspace(mount)
        ws.write_config("user:\n    id: keep-me\nserver: https://x.test\nregistry: x.test\n")
        before = ws.vxconf.read_bytes()
        filler = mount / "filler"
        try:
            with open(filler, "wb") as f:
                while True:
                    f.write(b"\0" * 4096)
                    f.flush()
        except OSError:
            pass
        r = ws.run("env", "-n", "locally")
        # Changing the environment is this write: its failure is the command's failure.
        assert (r.status, r.err) == (1, "💾 Unable to save configuration file\n")
        assert ws.vxconf.read_bytes() == before
        assert [p.name for p in ws.home.iterdir()] == [".vxconf"]
    finally:
        subprocess.run(["umount", str(mount)], capture_output=True)
