"""Static checks of the six runtime wrapper Dockerfiles against the image contract and against
the build directory a starter function gives (no docker on the test machines)."""

import glob
import json
import os
import posixpath
import re
import shlex
import subprocess
from dataclasses import dataclass, field

import pytest

import runtime

WATCHDOG = "ghcr.io/openfaas/of-watchdog:0.10.7"


@dataclass
class Lang:
    code: str
    build_image: str | None  # regular expression; None for single-stage images
    build_platform: str | None  # TARGETPLATFORM or BUILDPLATFORM
    final_image: str
    fprocess: str
    port: int
    cgi_headers: bool
    args: set = field(default_factory=set)
    health_interval: str = "3s"
    runs_as_app: bool = True
    # The build directory a deploy lays out: the wrapper's files and the starter's.
    files: list = field(default_factory=list)
    function_files: list = field(default_factory=list)
    # The final stage's environment beyond the image contract, and the build stage's.
    env: dict = field(default_factory=dict)
    build_env: dict = field(default_factory=dict)
    # Whole lines the Dockerfile holds; lines of the build stage in this order; texts that
    # appear exactly so many times.
    lines: list = field(default_factory=list)
    build_steps: list = field(default_factory=list)
    counts: dict = field(default_factory=dict)


LANGS = [
    Lang("go", r"golang:1\.24-alpine", "BUILDPLATFORM", "alpine:3.17.1", "./handler", 8082, False,
         {"TARGETPLATFORM", "BUILDPLATFORM", "TARGETOS", "TARGETARCH", "GO111MODULE", "GOPROXY",
          "GOFLAGS", "DEBUG"},
         files=["Dockerfile", "function", "go.mod", "go.sum", "go.work", "main.go"],
         function_files=["go.mod", "go.sum", "handler.go"],
         # A static binary: the final image has no C library of the build stage's kind.
         build_env={"CGO_ENABLED": "0"}),
    Lang("js", None, None, "node:18-alpine", "node index.js", 3000, True,
         {"TARGETPLATFORM", "BUILDPLATFORM"},
         files=["Dockerfile", "function", "index.js", "package.json"],
         function_files=["handler.js", "package.json"],
         env={"YARN_ROOT_LOGGER": "warning"},
         lines=["COPY --chown=app:app function/*.json ./", "COPY --chown=app:app function/ ./"],
         counts={"yarn install": 2, "apk --no-cache add curl ca-certificates": 1,
                 "addgroup -S app && adduser -S -G app app": 1}),
    Lang("py", None, None, "python:3.12-alpine", "python index.py", 5000, True,
         {"TARGETPLATFORM", "BUILDPLATFORM"}, health_interval="5s",
         files=["Dockerfile", "function", "index.py", "requirements.txt"],
         function_files=["handler.py", "requirements.txt"],
         env={"PATH": "$PATH:/home/app/.local/bin"},
         lines=["COPY --chown=app:app function/requirements.txt .",
                "RUN pip install --no-cache-dir --user -r requirements.txt",
                "COPY --chown=app:app function/ ."],
         counts={"touch ./function/__init__.py": 1}),
    Lang("cs", r"mcr\.microsoft\.com/dotnet/sdk:6\.0-bullseye-slim", "BUILDPLATFORM",
         "mcr.microsoft.com/dotnet/aspnet:6.0-bullseye-slim", "dotnet ./root.dll", 5000, True,
         {"TARGETPLATFORM", "BUILDPLATFORM", "TARGETOS", "TARGETARCH"},
         files=["Dockerfile", "Program.cs", "Startup.cs", "build.sh", "function", "root.csproj"],
         function_files=["Function.csproj", "FunctionHandler.cs"],
         env={"ASPNETCORE_URLS": "http://+:5000"},
         build_env={"DOTNET_CLI_TELEMETRY_OPTOUT": "1"},
         lines=["COPY --from=builder --chown=app:app /home/app/src/published ."],
         # build.sh reads the platform arguments, so they must be declared in its stage first.
         build_steps=["ARG TARGETPLATFORM", "ARG BUILDPLATFORM", "ARG TARGETOS", "ARG TARGETARCH",
                      "COPY ./function/Function.csproj .", "COPY ./root.csproj .",
                      "RUN dotnet restore ./root.csproj", "COPY . .", "RUN sh ./build.sh"],
         counts={"groupadd --system app && useradd --system --gid app": 1}),
    Lang("rb", None, None, "ruby:2.7.5-alpine", "ruby index.rb", 5000, False,
         files=["Dockerfile", "Gemfile", "function", "index.rb"],
         function_files=["Gemfile", "handler.rb"],
         lines=["COPY Gemfile .", "COPY index.rb .", "COPY function function",
                "WORKDIR /home/app/function"],
         counts={"RUN bundle install": 2}),
    # The Rust build stage follows the compiler that today's tokio needs (see test_rust.py).
    Lang("rs", r"rust:\d+\.\d+(\.\d+)?-alpine", "TARGETPLATFORM", "alpine:3.11", "./main", 3000,
         False, runs_as_app=False, files=["Dockerfile", "function", "main"],
         function_files=["Cargo.toml", "src"], env={"USER": "app"}),
]


@dataclass
class Stage:
    image: str
    name: str
    platform: str
    instructions: list


def stages(text):
    result = []
    for name, args in runtime.dockerfile_instructions(text):
        if name == "FROM":
            words = args.split()
            platform = next((w.split("=", 1)[1] for w in words if w.startswith("--platform=")), "")
            words = [w for w in words if not w.startswith("--")]
            alias = words[2] if len(words) == 3 and words[1].upper() == "AS" else ""
            result.append(Stage(words[0], alias, platform, []))
        elif result:
            result[-1].instructions.append((name, args))
    return result


def env_of(stage):
    """Environment the stage's ENV lines set, in `key=value` form (quotes removed)."""
    env = {}
    for name, args in stage.instructions:
        if name == "ENV":
            for word in shlex.split(args):
                key, sep, value = word.partition("=")
                assert sep, f"ENV in legacy `key value` form: {args}"
                env[key] = value
    return env


def copy_args(args):
    """(flags, sources, destination) of a COPY or ADD."""
    if args.startswith("["):
        words = json.loads(args)
        flags = []
    else:
        words = args.split()
        flags = [w for w in words if w.startswith("--")]
        words = [w for w in words if not w.startswith("--")]
    return flags, words[:-1], words[-1]


@pytest.fixture(scope="module", params=LANGS, ids=lambda lang: lang.code)
def lang(request):
    return request.param


@pytest.fixture(scope="module")
def build(lang, tmp_path_factory):
    """Build directory of a starter function of the language, as a deploy lays it out."""
    path = runtime.layout_build_dir(lang.code, tmp_path_factory.mktemp(f"df-{lang.code}"))
    assert (path / "Dockerfile").is_file(), f"source/{lang.code} has no Dockerfile"
    return path


@pytest.fixture(scope="module")
def dockerfile(build):
    return stages((build / "Dockerfile").read_text())


def test_watchdog_stage(dockerfile):
    first = dockerfile[0]
    assert (first.image, first.name, first.platform) == \
        (WATCHDOG, "watchdog", "${TARGETPLATFORM:-linux/amd64}")


def test_stage_images_and_platforms(lang, dockerfile):
    rest = dockerfile[1:]
    if lang.build_image:
        assert len(rest) == 2, [s.image for s in rest]
        assert re.fullmatch(lang.build_image, rest[0].image), rest[0].image
        assert rest[0].platform == f"${{{lang.build_platform}:-linux/amd64}}"
    else:
        assert len(rest) == 1, [s.image for s in rest]
    final = rest[-1]
    assert final.image == lang.final_image
    assert final.platform == "${TARGETPLATFORM:-linux/amd64}"


def test_build_arguments_declared(lang, dockerfile):
    declared = {args.split("=")[0] for stage in dockerfile
                for name, args in stage.instructions if name == "ARG"}
    assert lang.args <= declared, lang.args - declared


def test_layout_has_wrapper_and_starter(lang, build):
    assert sorted(p.name for p in build.iterdir()) == lang.files
    assert sorted(p.name for p in (build / "function").iterdir()) == lang.function_files


def test_image_contract_environment(lang, dockerfile):
    expected = {
        "mode": "http",
        "ready_path": "/_/ready",
        "exec_timeout": "10s",
        "write_timeout": "10s",
        "read_timeout": "10s",
        "prefix_logs": "false",
        "fprocess": lang.fprocess,
        "upstream_url": f"http://127.0.0.1:{lang.port}",
        **lang.env,
    }
    if lang.cgi_headers:
        expected["cgi_headers"] = "true"
    assert env_of(dockerfile[-1]) == expected
    if lang.build_image:
        assert env_of(dockerfile[1]) == lang.build_env


def test_language_lines(lang, build, dockerfile):
    text = (build / "Dockerfile").read_text()
    for line in lang.lines:
        assert re.search(rf"^{re.escape(line)}$", text, re.M), line
    for snippet, count in lang.counts.items():
        assert text.count(snippet) == count, snippet
    if lang.build_steps:
        steps = [f"{name} {args}" for name, args in dockerfile[1].instructions]
        positions = [steps.index(step) if step in steps else -1 for step in lang.build_steps]
        assert -1 not in positions and positions == sorted(positions), (positions, steps)


def test_copies_from_earlier_stages_only(dockerfile):
    for number, stage in enumerate(dockerfile):
        earlier = {s.name for s in dockerfile[:number] if s.name}
        for name, args in stage.instructions:
            if name != "COPY":
                continue
            flags, _, _ = copy_args(args)
            for flag in flags:
                if flag.startswith("--from="):
                    assert flag.split("=", 1)[1] in earlier, (stage.name, args)


def final_workdir_and_user(stage):
    workdir, user = "/", None
    for name, args in stage.instructions:
        if name == "WORKDIR":
            workdir = posixpath.join(workdir, args)
        elif name == "USER":
            user = args
    return posixpath.normpath(workdir), user


def test_runs_the_watchdog_as_app(lang, dockerfile):
    final = dockerfile[-1]
    runs = " && ".join(args for name, args in final.instructions if name == "RUN")
    assert re.search(r"(addgroup -S app|groupadd --system app)", runs), runs
    assert re.search(r"(adduser -S -G app app|useradd --system --gid app .*\bapp\b)", runs), runs
    workdir, user = final_workdir_and_user(final)
    if lang.runs_as_app:
        assert user == "app"
    else:
        assert user is None and env_of(final).get("USER") == "app"

    cmds = [args for name, args in final.instructions if name == "CMD"]
    assert len(cmds) == 1
    command = json.loads(cmds[0])
    assert len(command) == 1 and posixpath.basename(command[0]) == "fwatchdog", command
    if lang.code == "go":
        assert command == ["./fwatchdog"]

    # The program the command names must be where the watchdog stage's binary was copied.
    copied = None
    current = "/"
    for name, args in final.instructions:
        if name == "WORKDIR":
            current = posixpath.join(current, args)
        if name == "COPY" and "--from=watchdog" in args:
            _, sources, dest = copy_args(args)
            assert sources == ["/fwatchdog"]
            dest = posixpath.join(current, dest)
            copied = posixpath.normpath(
                posixpath.join(dest, "fwatchdog") if args.endswith((".", "/")) else dest)
    assert copied, "the watchdog binary is not copied into the final image"
    if command[0].startswith("./"):
        assert copied == posixpath.join(workdir, "fwatchdog")
    else:
        assert posixpath.dirname(copied) in ("/usr/bin", "/usr/local/bin", "/bin")


def test_healthcheck_watches_the_lock_file(lang, dockerfile, tmp_path):
    checks = [args for name, args in dockerfile[-1].instructions if name == "HEALTHCHECK"]
    assert len(checks) == 1
    flags, _, command = checks[0].partition(" CMD ")
    assert flags.split() == [f"--interval={lang.health_interval}"]
    assert "/tmp/.lock" in command
    # Run the check itself against a stand-in lock file: healthy exactly while it exists.
    lock = tmp_path / ".lock"
    local = command.replace("/tmp/.lock", str(lock))
    assert subprocess.run(["sh", "-c", local]).returncode != 0
    lock.touch()
    assert subprocess.run(["sh", "-c", local]).returncode == 0


def test_every_copied_file_exists_in_the_build_directory(build, dockerfile):
    missing = []
    for stage in dockerfile:
        for name, args in stage.instructions:
            if name not in ("COPY", "ADD"):
                continue
            flags, sources, _ = copy_args(args)
            if any(f.startswith("--from") for f in flags):
                continue
            for source in sources:
                matches = glob.glob(os.path.join(build, source.lstrip("/")))
                if not matches:
                    missing.append(f"{name} {args}: {source}")
    assert not missing, missing
