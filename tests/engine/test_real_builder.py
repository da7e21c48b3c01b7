"""function start and function deploy through the real buildx and BuildKit (real_builder.py),
building each template's own Dockerfile on the local stand-ins of its base images: the handler's
answer comes back over HTTP from the started container, and through vexa-local's invoke from the
deployed one."""
import json
import os
import re
import sys
import urllib.request
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from function_helpers import record  # noqa: E402
from local_platform import Platform  # noqa: E402
from vx import Workspace  # noqa: E402

from engine_env import deploy_env, free_port  # noqa: E402
from local_run import http_get, start_function  # noqa: E402
from real_builder import RealBuilder  # noqa: E402

# The languages whose base images have stand-ins, and what each starter answers. Ruby's
# `bundle install` needs a gem registry and C# a .NET SDK, neither of which these machines have:
# both stay on the stand-in plugin. VX_REAL_BUILDER_LANGS (comma-separated) narrows the list,
# for a second pass of the suite that need not build every language again.
HELLO = {
    "go": "Hello from GO by Vexa!",
    "js": "Hello from JS by Vexa!",
    "py": "Hello from Python by Vexa!",
    "rs": "Hello from RUST by Vexa!",
}
if os.environ.get("VX_REAL_BUILDER_LANGS"):
    HELLO = {lang: HELLO[lang] for lang in os.environ["VX_REAL_BUILDER_LANGS"].split(",")}
INDEX_TYPES = "application/vnd.oci.image.index.v1+json"
BAR = re.compile(r"🧩 Compiling image\.\.\. +(\d+)% \[[^\]]*\] \((\d+)/(\d+)\)")


@pytest.fixture(scope="module")
def builder(engine):
    b = RealBuilder.start(engine, sorted(HELLO))
    try:
        yield b
    finally:
        b.stop()


@pytest.fixture
def ws(engine, images, builder, proxy, tmp_path):
    """A signed-in workspace whose docker command builds on the real builder and whose platform
    runs what is deployed in the private engine."""
    proxy.creates.clear()
    proxy.fail = None
    platform = Platform.start(registry="http://" + engine.registry, env=engine.env)
    try:
        env = dict(deploy_env(engine, proxy, platform),
                   DOCKER_CONFIG=builder.env["DOCKER_CONFIG"], BUILDER="vxskip1234")
        w = Workspace(tmp_path, env=env)
        w.platform = platform
        assert w.run("login", "-k", platform.api_key).status == 0
        yield w
    finally:
        platform.stop()


def init(w, lang):
    r = w.run("function", "init", "-n", "hello", "-l", lang, "-d", "real builder", "--offline")
    assert r.status == 0, (r.out, r.err)
    return w.cwd / "hello"


@pytest.mark.parametrize("lang", sorted(HELLO))
def test_start_then_deploy_and_invoke(ws, builder, engine, lang):
    builder.check_bases(ROOT / "templates" / "source" / lang / "Dockerfile.stub")
    folder = init(ws, lang)
    # Another builder current, as on a machine where the user made their own: the build must
    # still go to "vexa" (buildx's docker-driver default cannot export the OCI archive).
    assert builder.docker("buildx", "use", "default").returncode == 0

    r, port = start_function(ws, cwd=folder, timeout=600)
    assert r.status == 0, (r.out, r.err, builder.log()[-2000:])
    assert r.out.splitlines()[-1] == f"🔗 Running → http://localhost:{port}"
    answer = http_get(port, seconds=60)
    assert re.match(rb"HTTP/1\.[01] 200 ", answer), answer
    assert answer.endswith(HELLO[lang].encode()), answer
    assert ws.run("function", "stop", cwd=folder).status == 0

    r = ws.run("--plain", "function", "deploy", "--quiet", cwd=folder, timeout=600)
    assert (r.status, r.err) == (0, ""), (r.out, builder.log()[-2000:])
    tag = re.search(r"registry\.\.\. \[([0-9a-f]{12})\]", r.out).group(1)
    fid = record(folder)["id"]
    request = urllib.request.Request(f"http://{engine.registry}/v2/{fid}/manifests/{tag}",
                                     headers={"Accept": INDEX_TYPES})
    index = json.load(urllib.request.urlopen(request, timeout=10))
    # The real builder's archive carries attestation manifests beside the image's.
    platforms = {(m["platform"]["os"], m["platform"]["architecture"]) for m in index["manifests"]}
    assert ("linux", "amd64") in platforms and platforms <= {("linux", "amd64"),
                                                             ("unknown", "unknown")}

    r = ws.run("--plain", "function", "invoke", cwd=folder, timeout=180)
    assert r.status == 0, r.out
    assert f"🧾 200 → {HELLO[lang]}" in r.out, r.out


def test_compile_error_shows_the_compilers_line(ws, builder):
    folder = init(ws, "go")
    handler = folder / "handler.go"
    handler.write_text(handler.read_text().replace("return handler.Response{", "return nope{", 1))
    r = ws.run("function", "start", "-p", str(free_port()), cwd=folder, timeout=600)
    assert r.status == 1, r.out
    assert re.search(r"handler\.go:\d+:\d+: undefined: nope", r.out + r.err), (r.out, r.err)


def test_progress_bar_moves_and_completes(ws, builder):
    # A changed Go handler: the steps from the copy of the function on run again, and the
    # module tidy and the compile take long enough for the bar to be drawn between them.
    folder = init(ws, "go")
    (folder / "handler.go").write_text(
        (folder / "handler.go").read_text().replace("by Vexa!", "by Vexa, again!"))
    r, _ = start_function(ws, cwd=folder, timeout=600)
    assert r.status == 0, (r.out, r.err)
    frames = [BAR.fullmatch(part.strip("\n")) for part in r.out.split("\r")]
    counts = [(int(m.group(2)), int(m.group(3))) for m in frames if m]
    assert counts, r.out
    totals = {total for _, total in counts}
    assert len(totals) == 1 and totals.pop() > 1, counts
    steps = [done for done, _ in counts]
    assert steps == sorted(steps) and steps[0] < steps[-1], counts
    # Finished, the bar clears its line and the step's result takes it.
    assert "\r\x1b[2K🧩 Compiling image... [OK]" in r.out, r.out
    assert ws.run("function", "stop", cwd=folder).status == 0
