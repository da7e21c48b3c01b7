"""function invoke: bodies too long to type, and bodies read from a file."""
import json

from remote_helpers import write_function_file

FID = "65f0a1b2c3d4e5f6a7b8c9d0"
TASK = "aaaaaaaaaaaaaaaaaaaaaaaa"
TOO_LONG = "📏 The body is longer than 65,536 bytes, send it from a file with --body @FILE\n"


def script_task(platform):
    platform.script("POST", f"/v1/task/{FID}", 201, {"id": TASK})
    platform.script("GET", f"/v1/task/{TASK}/result", 200, "done")


def test_a_body_too_long_to_type_is_refused_before_anything_is_sent(signed_in):
    write_function_file(signed_in.cwd, FID, 0)
    script_task(signed_in.platform)
    body = json.dumps({"text": "x" * 70000})
    r = signed_in.run("function", "invoke", "--no-query", input=body + "\n")
    assert (r.status, r.err) == (1, TOO_LONG)
    assert "🚀 Invoking function..." not in r.out
    assert signed_in.platform.requests() == []


def test_the_longest_typed_body_is_sent(signed_in):
    write_function_file(signed_in.cwd, FID, 0)
    script_task(signed_in.platform)
    body = '{"t":"' + "x" * (65536 - 9) + '"}'  # with its line ending exactly 65,536 bytes
    r = signed_in.run("function", "invoke", "--no-query", input=body + "\n")
    assert r.status == 0, (r.out, r.err)
    assert signed_in.platform.requests()[0]["body"] == body.encode()


def test_a_large_body_from_a_file_is_sent_reencoded(signed_in):
    write_function_file(signed_in.cwd, FID, 0)
    script_task(signed_in.platform)
    items = [{"name": f"item {i} <{i}>", "id": i, "tags": ["a", "é"]} for i in range(40000)]
    path = signed_in.cwd / "body.json"
    path.write_text(json.dumps({"z": True, "items": items}, indent=2, ensure_ascii=False))
    assert path.stat().st_size > 4 * 1024 * 1024
    r = signed_in.run("function", "invoke", "--no-query", "-b", f"@{path}")
    assert r.status == 0, (r.out, r.err)
    assert f"📚 Body → @{path}\n" in r.out
    sent = signed_in.platform.requests()[0]["body"]
    expected = json.dumps({"items": [dict(sorted(i.items())) for i in items], "z": True},
                          separators=(",", ":"), ensure_ascii=False)
    expected = expected.replace("<", "\\u003c").replace(">", "\\u003e")
    assert sent == expected.encode()


def test_body_file_problems(signed_in):
    write_function_file(signed_in.cwd, FID, 0)
    script_task(signed_in.platform)
    (signed_in.cwd / "list.json").write_text("[1, 2]")
    r = signed_in.run("function", "invoke", "--no-query", "-b", "@list.json")
    assert r.status == 1
    assert "INVALID_BODY → body entered is invalid!" in r.out
    r = signed_in.run("function", "invoke", "--no-query", "-b", "@missing.json")
    assert (r.status, r.err) == (1, "📂 Unable to read the body file missing.json\n")
    (signed_in.cwd / "empty.json").write_text("")
    r = signed_in.run("function", "invoke", "--no-query", "-b", "@empty.json")
    assert r.status == 0, (r.out, r.err)
    requests = signed_in.platform.requests()
    assert [(q["method"], q["body"]) for q in requests][:1] == [("POST", b"")]
