"""C# runtime wrapper and starter template, checked by content.

No .NET SDK is packaged for this machine, so the projects cannot be built here; build.sh's
runtime-identifier logic runs for real with a stand-in `dotnet` that records its arguments.
"""

import os
import re
import stat
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from runtime import layout_build_dir  # noqa: E402

BOM = b"\xef\xbb\xbf"


@pytest.fixture(scope="module")
def build(tmp_path_factory):
    return layout_build_dir("cs", tmp_path_factory.mktemp("cs"))


def read_project(path):
    data = path.read_bytes()
    assert data.startswith(BOM), f"{path.name} must start with a UTF-8 byte-order mark"
    assert not data[len(BOM):].startswith(BOM)
    return ET.fromstring(data[len(BOM):].decode("utf-8"))


def properties(project):
    return {el.tag: el.text for group in project.iter("PropertyGroup") for el in group}


def items(project, tag):
    return {el.get("Include"): el.get("Version") for el in project.iter(tag)}


def test_root_project(build):
    project = read_project(build / "root.csproj")
    assert project.tag == "Project" and project.get("Sdk") == "Microsoft.NET.Sdk.Web"
    assert properties(project) == {
        "OutputType": "Exe", "TargetFramework": "net6.0", "GenerateAssemblyInfo": "false",
        "ServerGarbageCollection": "false", "EnableDefaultItems": "false",
    }
    assert items(project, "Compile") == {"Program.cs": None, "Startup.cs": None}
    # MSBuild wants the backslash form; it is what the image's build restores.
    assert items(project, "ProjectReference") == {"function\\Function.csproj": None}
    assert items(project, "PackageReference") == {
        "Microsoft.Extensions.Hosting": "6.0.0",
        "Microsoft.AspNetCore.Hosting": "2.2.7",
    }


def test_function_project(build):
    project = read_project(build / "function" / "Function.csproj")
    assert project.tag == "Project" and project.get("Sdk") == "Microsoft.NET.Sdk"
    assert properties(project) == {"TargetFramework": "netstandard2.0",
                                   "GenerateAssemblyInfo": "false"}
    assert items(project, "PackageReference") == {"Microsoft.AspNetCore.Http.Abstractions":
                                                  "2.2.0"}


def code(path):
    text = path.read_text(encoding="utf-8-sig")
    assert text.count("{") == text.count("}"), f"unbalanced braces in {path.name}"
    assert text.count("(") == text.count(")"), f"unbalanced parentheses in {path.name}"
    return " ".join(text.split())  # one line, single spaces: patterns ignore layout


def test_program_listens_on_local_port_5000(build):
    text = code(build / "Program.cs")
    assert re.search(r"new WebHostBuilder\(\) \.UseKestrel\(\) \.UseStartup<Startup>\(\) "
                     r'\.UseUrls\("http://localhost:5000"\) \.Build\(\)', text)
    assert "BuildWebHost(args).Run();" in text
    assert re.search(r"public static void Main\(string\[\] args\)", text)


def test_startup_routes_and_error_statuses(build):
    text = code(build / "Startup.cs")
    assert re.search(r'if \(context\.Request\.Path == "/_/ready"\) \{ '
                     r'context\.Response\.StatusCode = 200; '
                     r'await context\.Response\.WriteAsync\("Ok"\); return; \}', text)
    assert re.search(r"try \{ \(status, text\) = await new FunctionHandler\(\)"
                     r"\.Handle\(context\.Request\); \} "
                     r"catch \(NotImplementedException ex\) \{ \(status, text\) = \(501, ex\.Message\); \} "
                     r"catch \(Exception ex\) \{ \(status, text\) = \(500, ex\.Message\); \}", text)
    assert re.search(r"context\.Response\.StatusCode = status; "
                     r"if \(!string\.IsNullOrEmpty\(text\)\) \{ "
                     r"await context\.Response\.WriteAsync\(text\); \}", text)
    for namespace in ["System", "Function", "Microsoft.AspNetCore.Builder",
                      "Microsoft.AspNetCore.Http"]:
        assert f"using {namespace};" in text


def test_starter_handler(build):
    text = code(build / "function" / "FunctionHandler.cs")
    assert re.search(r"namespace Function \{ public class FunctionHandler \{ "
                     r"public async Task<\(int, string\)> Handle\(HttpRequest request\)", text)
    assert re.search(r"var input = await reader\.ReadToEndAsync\(\); "
                     r"if \(string\.IsNullOrEmpty\(input\)\) \{ "
                     r'return \(200, "Hello from C# by Vexa!"\); \} return \(200, input\);', text)
    assert "new StreamReader(request.Body)" in text


@pytest.fixture
def fake_dotnet(tmp_path):
    """A `dotnet` on PATH that writes its arguments, one a line, and exits with FAKE_STATUS."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    args_file = tmp_path / "dotnet-args"
    script = bin_dir / "dotnet"
    script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$@" > "{args_file}"\n'
                      'exit "${FAKE_STATUS:-0}"\n')
    script.chmod(script.stat().st_mode | stat.S_IXUSR)

    def run(build, **env):
        full = {k: v for k, v in os.environ.items() if k not in ("TARGETOS", "TARGETARCH")}
        full.update(env, PATH=f"{bin_dir}:{os.environ['PATH']}")
        # The copy has no execute bit (store files are written 0660): the image runs it with sh.
        done = subprocess.run(["sh", "build.sh"], cwd=build, env=full, capture_output=True,
                              text=True)
        args = args_file.read_text().splitlines() if args_file.exists() else None
        return done.returncode, args

    return run


@pytest.mark.parametrize("env,runtime", [
    ({"TARGETOS": "linux", "TARGETARCH": "amd64"}, "linux-x64"),
    ({"TARGETOS": "linux", "TARGETARCH": "arm64"}, "linux-arm64"),
    ({"TARGETOS": "linux", "TARGETARCH": "arm"}, "linux-arm"),
    ({"TARGETOS": "windows", "TARGETARCH": "amd64"}, "windows-x64"),
    ({}, "linux-x64"),  # a builder without platform arguments builds for linux/amd64
])
def test_build_script_runtime_identifier(build, fake_dotnet, env, runtime):
    status, args = fake_dotnet(build, **env)
    assert status == 0
    assert args == ["publish", "./root.csproj", "--configuration", "Release",
                    "--output", "published", "--runtime", runtime,
                    "--self-contained", "false", "-p:PublishReadyToRun=true"]


def test_build_script_fails_with_dotnet(build, fake_dotnet):
    status, args = fake_dotnet(build, TARGETOS="linux", TARGETARCH="amd64", FAKE_STATUS="3")
    assert args is not None and status != 0
