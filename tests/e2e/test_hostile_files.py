"""A hostile working folder and a broken disk: planted links, devices and pipes in the places of
the sealed files, saves killed half way, writes that fail, and lifetimes no clock can hold."""
import os
import resource
import signal
import subprocess
import time

import pytest

from hostile_peer import HostilePeer
from remote_helpers import write_function_file
from vx import BIN, Result, Workspace

KEY = "3f2b8c1e-4d5a-4b6c-9d7e-8f9a0b1c2d3e"
OPEN_FAILED = ("📄 Failed to open configuration file :/\n🧐 Did you modify permissions?\n"
               "🔐 Read/write permissions required\n")
INIT = ["function", "init", "-n", "fx", "-l", "py", "-d", "demo", "--offline"]


@pytest.fixture
def peer():
    p = HostilePeer()
    yield p
    p.close()


def signed_in(ws, url="https://api.example.test"):
    ws.write_config(f"user:\n    id: u1\n    apiKey: {KEY}\n    email: a@b.test\n"
                    f"access_token:\n    token: t\n    expiry: 2099-01-01T00:00:00Z\n"
                    f"server: {url}\n")
    return ws


# --- lifetimes ----------------------------------------------------------------------------------

@pytest.mark.parametrize("lifetime", ["0", "3600", "3162240000"])  # the last: 100 years
def test_a_lifetime_a_platform_can_give_saves_a_record_that_loads_again(tmp_path, peer, lifetime):
    ws = Workspace(tmp_path, env={"VX_API_URL": peer.url})
    peer.reply("/v1/auth/apiKey", '{"accessToken":"tok","expiresIn":%s}' % lifetime)
    peer.reply("/v1/user/", '{"id":"u1","email":"a@b.test"}')
    r = ws.run("login", "-k", KEY)
    assert r.status == 0, (r.out, r.err)
    r = ws.run("--version")
    assert (r.status, r.err) == (0, "")
    assert "    token: tok\n" in ws.config_text()


@pytest.mark.parametrize("lifetime", ["-1", "-9223372036854775808", "9223372036854775807",
                                      "18446744073709551615", "3162240001", "253402300799",
                                      "-253402300799"])
def test_an_absurd_lifetime_is_refused_like_an_unreadable_reply(tmp_path, peer, lifetime):
    ws = Workspace(tmp_path, env={"VX_API_URL": peer.url})
    assert ws.run("--version").status == 0
    before = ws.vxconf.read_bytes()
    peer.reply("/v1/auth/apiKey", '{"accessToken":"tok","expiresIn":%s}' % lifetime)
    r = ws.run("login", "-k", KEY)
    assert r.status == 1, (r.out, r.err)
    assert "\n😐 Ohh! → UNKNOWN_ERROR\n" in r.out
    assert "activated" not in r.out
    assert ws.vxconf.read_bytes() == before


# --- what stands in the place of a sealed file --------------------------------------------------

@pytest.mark.parametrize("plant", ["zero", "fifo", "huge", "folder"])
def test_a_global_file_that_is_no_sealed_file_is_refused_and_kept(ws, plant):
    if plant == "zero":
        ws.vxconf.symlink_to("/dev/zero")
    elif plant == "fifo":
        os.mkfifo(ws.vxconf)
    elif plant == "huge":
        ws.vxconf.write_bytes(b"\0" * (2 * 1024 * 1024))
    else:
        ws.vxconf.mkdir()
    r = ws.run("--version", timeout=20)
    assert (r.status, r.out, r.err) == (1, OPEN_FAILED, "🚧 Check permissions and try again!\n")
    assert os.path.lexists(ws.vxconf)


@pytest.mark.parametrize("plant", ["zero", "fifo"])
def test_a_function_file_that_is_no_sealed_file_is_refused_and_kept(ws, plant):
    target = ws.cwd / ".vxfunction"
    if plant == "zero":
        target.symlink_to("/dev/zero")
    else:
        os.mkfifo(target)
    signed_in(ws)
    r = ws.run("function", "edit", "-n", "other", timeout=20)
    assert (r.status, r.err) == (1, "💥 Failed to open function config!\n")
    assert os.path.lexists(target)


def test_a_template_file_is_never_written_through_a_link(ws):
    outside = ws.home / "precious.txt"
    outside.write_text("keep me")
    (ws.cwd / "handler.py").symlink_to(outside)
    signed_in(ws)
    r = ws.run(*INIT, "--no-folder")
    assert r.status == 1
    # Refused before anything is written: the link is in the way like any file.
    assert r.err == "📄 Already in this folder, nothing was written: handler.py\n"
    assert outside.read_text() == "keep me"
    assert "Function created" not in r.out
    assert not (ws.cwd / ".vxfunction").exists()


def test_a_path_in_a_copy_failure_is_printed_escaped(ws):
    folder = ws.cwd / "in\x1b]52;c;ZXZpbA==\x07\u009b2J"
    folder.mkdir()
    signed_in(ws)
    r = run_with_full_disk(ws, *INIT, "--no-folder", cwd=folder)
    assert r.status == 1
    assert r.err.startswith(
        f"📄 Unable to write {ws.cwd}/in\\x1b]52;c;ZXZpbA==\\x07\\u009b2J/handler.py (")
    assert "\x1b" not in r.err and "\x07" not in r.err


# --- saves killed half way ----------------------------------------------------------------------

HOLD_LOCKED = """
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)
os.write(fd, b"sealed key and token")
fcntl.flock(fd, fcntl.LOCK_EX)
print("locked", flush=True)
time.sleep(600)
"""


def saving(path):
    """A process in the middle of a save: it holds its temporary locked until it ends."""
    import sys
    proc = subprocess.Popen([sys.executable, "-c", HOLD_LOCKED, str(path)], stdout=subprocess.PIPE)
    assert proc.stdout.readline() == b"locked\n"
    return proc


@pytest.mark.parametrize("folder, args, saves", [
    ("home", ["--version"], False), ("home", ["logout", "-q"], True),
    ("cwd", ["function", "info"], False)])
def test_temporaries_of_killed_saves_are_removed_by_the_next_start(ws, folder, args, saves):
    signed_in(ws)
    if folder == "cwd":
        from function_helpers import make_record, write_record
        write_record(ws.cwd, make_record("0123456789abcdef01234567"))
    name = ".vxconf" if folder == "home" else ".vxfunction"
    temp = (ws.home if folder == "home" else ws.cwd) / f"{name}.tmp"
    killed = saving(temp)  # a save killed a moment ago
    killed.kill()
    killed.wait()
    r = ws.run(*args)
    assert r.status in (0, 1), r.err
    assert not temp.exists()
    if saves:
        return
    running = saving(temp)  # a save running right now keeps its temporary
    try:
        r = ws.run(*args)
        assert r.status in (0, 1), r.err
        assert temp.exists()
    finally:
        running.kill()
        running.wait()


# --- writes that fail ---------------------------------------------------------------------------

def run_with_full_disk(ws, *args, input="", cwd=None):
    """Runs vxcli unable to write more than one byte into any file, as on a full disk."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1, 1))
    proc = subprocess.run([BIN, *args], input=input.encode(), capture_output=True, env=ws.env,
                          cwd=cwd or ws.cwd, timeout=60, preexec_fn=limit)
    return Result(proc.returncode, proc.stdout.decode(errors="replace"),
                  proc.stderr.decode(errors="replace"))


SAVE_FAILED = "💾 Unable to save configuration file\n"
FUNCTION_SAVE_FAILED = "💾 Unable to save function config!\n"


def test_login_on_a_full_disk_is_not_activated(tmp_path, peer):
    ws = Workspace(tmp_path, env={"VX_API_URL": peer.url})
    assert ws.run("--version").status == 0  # the file exists before the disk fills
    before = ws.vxconf.read_bytes()
    peer.reply("/v1/auth/apiKey", '{"accessToken":"tok","expiresIn":3600}')
    peer.reply("/v1/user/", '{"id":"u1","email":"a@b.test"}')
    r = run_with_full_disk(ws, "login", "-k", KEY)
    assert (r.status, r.err) == (1, SAVE_FAILED)
    assert "activated" not in r.out
    assert ws.vxconf.read_bytes() == before


@pytest.mark.parametrize("command", [["logout", "-q"], ["env", "-n", "sandbox"]])
def test_ending_a_session_on_a_full_disk_says_so(ws, command):
    signed_in(ws)
    before = ws.vxconf.read_bytes()
    r = run_with_full_disk(ws, *command)
    assert (r.status, r.err) == (1, SAVE_FAILED), r.out
    assert "logged out" not in r.out and "successfully" not in r.out
    assert ws.vxconf.read_bytes() == before


def test_init_on_a_full_disk_reports_the_file_it_could_not_write(ws):
    signed_in(ws)
    r = run_with_full_disk(ws, *INIT, "--no-folder")
    assert r.status == 1
    assert r.err.startswith(f"📄 Unable to write {ws.cwd}/handler.py (")
    assert "Function created" not in r.out


def test_edit_on_a_full_disk_reports_the_lost_save(ws):
    signed_in(ws)
    write_function_file(ws.cwd, "", 10)
    r = run_with_full_disk(ws, "function", "edit", "-n", "other", "-d", "new", input="20\n")
    assert (r.status, r.err) == (1, FUNCTION_SAVE_FAILED), r.out
    assert "edited successfully" not in r.out


@pytest.mark.parametrize("command", [["logout", "-q"], ["env", "-n", "sandbox"]])
def test_a_folder_at_the_global_temporary_is_named_when_the_save_fails(ws, command):
    signed_in(ws)
    before = ws.vxconf.read_bytes()
    (ws.home / ".vxconf.tmp").mkdir()
    r = ws.run(*command)
    assert (r.status, r.err) == (
        1, f"💾 Unable to save configuration file (a folder stands in the way at "
           f"{ws.home}/.vxconf.tmp)\n"), r.out
    assert ws.vxconf.read_bytes() == before
    assert (ws.home / ".vxconf.tmp").is_dir()


def test_a_folder_at_the_function_temporary_is_named_when_the_save_fails(ws):
    signed_in(ws)
    write_function_file(ws.cwd, "", 10)
    (ws.cwd / ".vxfunction.tmp").mkdir()
    r = ws.run("function", "edit", "-n", "other", "-d", "new", input="20\n")
    assert (r.status, r.err) == (
        1, f"💾 Unable to save function config! (a folder stands in the way at "
           f"{ws.cwd}/.vxfunction.tmp)\n"), r.out


def test_a_folder_that_cannot_be_written_is_named_when_the_save_fails(ws):
    if os.geteuid() == 0:
        pytest.skip("root writes into any folder")
    signed_in(ws)
    ws.home.chmod(0o500)
    try:
        r = ws.run("logout", "-q")
    finally:
        ws.home.chmod(0o700)
    assert (r.status, r.err) == (
        1, f"💾 Unable to save configuration file (the folder {ws.home} cannot be written)\n")


def test_a_renewed_token_that_cannot_be_saved_does_not_stop_the_command(tmp_path, peer):
    ws = Workspace(tmp_path, env={"VX_API_URL": peer.url})
    signed_in(ws, peer.url)
    ws.write_config(ws.config_text().replace("2099-01-01T00:00:00Z", "2001-01-01T00:00:00Z"))
    peer.reply("/v1/auth/apiKey", '{"accessToken":"new","expiresIn":3600}')
    peer.reply("/v1/function/list", '{"totalCount":1,"results":[{"id":"f1","name":"n"}]}')
    r = run_with_full_disk(ws, "function", "list")
    assert (r.status, r.err) == (0, ""), r.out
    assert "[•] f1 | n\n" in r.out


def test_start_on_a_full_disk_stops_before_building_an_incomplete_image(tmp_path, peer):
    temp = tmp_path / "tmp"
    temp.mkdir()
    ws = Workspace(tmp_path, env={"VX_API_URL": peer.url, "TMPDIR": str(temp)})
    signed_in(ws, peer.url)
    write_function_file(ws.cwd, "", 10)
    (ws.cwd / "handler.go").write_text("package function\n")
    peer.reply("/v1/health", b"", status=204)
    r = run_with_full_disk(ws, "--plain", "function", "start")
    assert r.status == 1, (r.out, r.err)
    assert r.err.startswith(f"📄 Unable to write {temp}/vx/"), r.err
    assert "Compiling" not in r.out and "Running" not in r.out
    assert list((temp / "vx").iterdir()) == []  # the half-filled build folder is gone


# --- records nested past any record -------------------------------------------------------------

@pytest.mark.parametrize("nesting", [
    b"[" * 200000 + b"]" * 200000,
    b"id: x\ncapabilities: " + b"{a: " * 200000 + b"b" + b"}" * 200000 + b"\n"])
def test_a_deeply_nested_function_file_is_refused_at_once(ws, nesting):
    from vx import FUNCTION_PASSPHRASE, seal
    signed_in(ws)
    (ws.cwd / ".vxfunction").write_bytes(seal(nesting, FUNCTION_PASSPHRASE))
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = ws.run("function", "info", timeout=30)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    assert (r.status, r.err) == (1, "📝 Unable to read content of config!\n")
    # The reader it never reached took two minutes on the first of these.
    assert (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime) < 1.0
