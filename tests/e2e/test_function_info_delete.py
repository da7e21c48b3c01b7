"""function info and function delete, with no Docker engine answering: info shows the record
and fails saying that whether it runs is unknown; delete needs no engine and finds no container."""
import pytest

from function_helpers import (create_function, fx, make_record, session, user_id,  # noqa: F401
                              write_record)

FUNCTION_ID = "0123456789abcdef01234567"
NO_CONTAINER = "📍 No container for function running!\n"


@pytest.fixture
def fxe(fx, tmp_path):
    """fx whose docker command points at an engine that is not there."""
    fx.env.update(DOCKER_HOST=f"unix://{tmp_path}/no-engine.sock",
                  DOCKER_CONFIG=str(tmp_path / "docker-config"))
    return fx


def test_info_shows_the_record_and_ownership(fxe):
    write_record(fxe.cwd, make_record(FUNCTION_ID, name="hello", language="rs",
                                      owner=user_id(fxe), timeout=30, memSize=512))
    r = fxe.run("function", "info")
    assert r.status == 1
    assert r.err.startswith("🐋 Unable to ask the Docker engine at unix://")
    assert r.out == (
        f"📌 ID → {FUNCTION_ID}\n🌱 Name → hello\n📚 Description → d\n🔆 Language → RS\n"
        "🪧 Capabilities:\n┌• ⌚ Timeout → 30s\n├• 💻 CPU → 1\n├• 📟 Memory 512 MB\n"
        "├• 🥷 Privileged → true\n├• 🧭 Self-hosted → false\n└• 🐪 Sync → false\n"
        f"👔 Owner → {user_id(fxe)} (true)\n📡 Registered → true\n"
        "📦 Running → unknown, the Docker engine could not be asked\n")


@pytest.mark.parametrize("owner, owned", [
    ("someone-else", "false"), ("other@example.com", "false"), ("", "false"), ("EMAIL", "true")])
def test_info_ownership_of_other_owners(fxe, owner, owned):
    if owner == "EMAIL":  # an e-mail owner is compared with the signed-in e-mail
        owner = session(fxe)["user"]["email"]
        assert "@" in owner
    write_record(fxe.cwd, make_record(FUNCTION_ID, owner=owner))
    line = [l for l in fxe.run("function", "info").out.splitlines() if l.startswith("👔")][0]
    assert line == f"👔 Owner → {owner} ({owned})"


def test_delete_in_a_folder_removes_only_the_record(fxe):
    function_id = create_function(fxe)
    write_record(fxe.cwd, make_record(function_id))
    (fxe.cwd / "main.go").write_text("package main\n")
    r = fxe.run("function", "delete", input="y\n")
    assert r.status == 0, (r.out, r.err)
    assert r.out == ("👷 Verifying configuration...\n" + NO_CONTAINER +
                     "🚚 All related data will be deleted\n🚨 This action cannot be undone!\n"
                     "✋ Do you wish to continue? (y/n) → 🔥 Function deleted successfully!\n")
    assert not (fxe.cwd / ".vxfunction").exists()
    assert (fxe.cwd / "main.go").exists()
    deletes = [q for q in fxe.platform.requests() if q["method"] == "DELETE"]
    assert [q["path"] for q in deletes] == [f"/v1/function/{function_id}"]


def test_delete_with_force_removes_the_folder(fxe):
    function_id = create_function(fxe)
    folder = fxe.cwd / "hello"
    folder.mkdir()
    write_record(folder, make_record(function_id))
    r = fxe.run("function", "delete", "--force", input="y\n", cwd=folder)
    assert r.status == 0, (r.out, r.err)
    assert not folder.exists()


def test_delete_by_id_in_a_folder_leaves_the_folder_and_its_container_alone(fxe):
    function_id = create_function(fxe)
    write_record(fxe.cwd, make_record(FUNCTION_ID))
    r = fxe.run("function", "delete", "--id", function_id, "--force", input="y\n")
    assert r.status == 0, (r.out, r.err)
    assert NO_CONTAINER not in r.out
    assert (fxe.cwd / ".vxfunction").exists()


def test_delete_declined_deletes_nothing(fxe):
    function_id = create_function(fxe)
    write_record(fxe.cwd, make_record(function_id))
    r = fxe.run("function", "delete", input="n\n")
    assert r.status == 1
    assert r.err == "😲 You must accept conditions, aborting...\n"
    assert (fxe.cwd / ".vxfunction").exists()
    assert not [q for q in fxe.platform.requests() if q["method"] == "DELETE"]


@pytest.mark.parametrize("plain", [False, True])
def test_info_shows_planted_fields_without_their_control_sequences(fxe, plain):
    """A record can come from the platform or be planted: its texts reach a real terminal with
    every control shown, not obeyed, and cannot start a line of their own."""
    write_record(fxe.cwd, make_record(
        FUNCTION_ID + "\x1b[2J", name="hi\x1b]52;c;ZXZpbA==\x07",
        language="go\u009b2J", owner="me\n🔥 Function successfully uploaded!") | {
            "description": "d\r\x1b[1A\u0085x"})
    r = fxe.run_tty(*(["--plain"] if plain else []), "function", "info")
    assert r.status == 1, r.out
    lines = r.out.split("\r\n")
    assert "\x1b]" not in r.out and "\x1b[2J" not in r.out and "\u009b" not in r.out
    assert "\u0085" not in r.out and "\x07" not in r.out
    assert not any(line.startswith("🔥") for line in lines), r.out
    shown = [line for line in lines if "→" in line][:4]
    assert shown == [f"📌 ID → {FUNCTION_ID}\\x1b[2J", "🌱 Name → hi\\x1b]52;c;ZXZpbA==\\x07",
                     "📚 Description → d\\x0d\\x1b[1A\\u0085x", "🔆 Language → GO\\u009b2J"]
    assert "👔 Owner → me\\x0a🔥 Function successfully uploaded! (false)" in lines
