"""Ruby runtime wrapper (Sinatra) run with Debian's Ruby and gems on loopback around handlers.

RubyGems is out of reach here, so the server runs without bundler against the gems of
Debian's ruby-sinatra and ruby-webrick packages; the test installs them when they are missing.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from runtime import (assert_answers_sample_text, fixed_port_lock,  # noqa: E402
                     fixed_port_servers, layout_build_dir, request)

PORT = 5000  # fixed by the wrapper: the watchdog's upstream_url points there
HELLO = b"Hello from Ruby by Vexa!"
DEBIAN_PACKAGES = ["ruby", "ruby-sinatra", "ruby-webrick"]
PROBE = 'require "sinatra/base"; require "webrick"'


def ruby_ready():
    ruby = shutil.which("ruby")
    return bool(ruby) and subprocess.run([ruby, "-e", PROBE], capture_output=True).returncode == 0


def install_ruby():
    """Installs Ruby and Sinatra from Debian's packages unless they are there already."""
    if ruby_ready():
        return
    if os.geteuid() != 0:
        pytest.fail("Ruby with Sinatra and WEBrick is missing; install the Debian packages "
                    + " ".join(DEBIAN_PACKAGES), pytrace=False)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    install = ["apt-get", "install", "-y", "-q", "--no-install-recommends", *DEBIAN_PACKAGES]
    if subprocess.run(install, env=env, capture_output=True).returncode != 0:
        # The package lists may be stale or absent on a fresh machine.
        subprocess.run(["apt-get", "update", "-q"], env=env, capture_output=True)
        done = subprocess.run(install, env=env, capture_output=True, text=True)
        if done.returncode != 0:
            pytest.fail(f"apt-get install failed:\n{done.stdout[-2000:]}{done.stderr[-2000:]}",
                        pytrace=False)
    assert ruby_ready(), "Debian's Ruby packages installed but Sinatra does not load"


# The Python wrapper wants the same port.
port_lock = fixed_port_lock(PORT)


@pytest.fixture(scope="module")
def base_layout(tmp_path_factory, port_lock):
    install_ruby()
    return layout_build_dir("rb", tmp_path_factory.mktemp("rb"))


@pytest.fixture
def start(base_layout, tmp_path):
    """Starts the wrapper around the starter handler or a given handler text; returns the log."""
    with fixed_port_servers(base_layout, tmp_path, PORT) as start_copy:
        def run(handler=None):
            def prepare(build):
                if handler is not None:
                    (build / "function" / "handler.rb").write_text(handler)
            return start_copy(["ruby", "index.rb"], prepare)[1]

        yield run


def handler_returning(expr):
    return f"class Handler\n  def run(body, headers)\n    {expr}\n  end\nend\n"


def test_wrapper_and_starter_gemfiles(base_layout):
    source = "source 'https://rubygems.org'"
    assert (base_layout / "function" / "Gemfile").read_text().strip() == source
    gemfile = (base_layout / "Gemfile").read_text()
    assert re.findall(r"^\w+ .*$", gemfile, re.M) == [source, "gem 'sinatra'"]


# WEBrick refuses a POST without Content-Length; clients (the watchdog too) send "0".
@pytest.mark.parametrize("method,path,body", [
    ("GET", "/", None),
    ("POST", "/", ""),
    ("PUT", "/some/path?x=1", "ignored"),
    ("DELETE", "/x", None),
])
def test_starter_handler_answers_sample_text(start, method, path, body):
    start()
    assert_answers_sample_text(PORT, method, path, body, HELLO)


def test_ready_and_unrouted_methods_do_not_call_handler(start, tmp_path):
    marker = tmp_path / "called"
    start(f"""
class Handler
  def run(body, headers)
    File.write({str(marker)!r}, 'x', mode: 'a')
    return 'handled', {{}}, 200
  end
end
""")
    status, _, body = request(PORT, "GET", "/_/ready")
    assert (status, body) == (200, b"OK")
    assert request(PORT, "PATCH", "/")[0] == 404
    assert not marker.exists()
    assert request(PORT, "GET", "/ready")[2] == b"handled"
    assert marker.read_text() == "x"


# handler's return expression -> (status, body, {header: value})
RETURN_CASES = {
    "no status": ("return 'plain', {}", 200, b"plain", {}),
    "nil status": ("return 'plain', {}, nil", 200, b"plain", {}),
    "body only": ("'just body'", 200, b"just body", {}),
    "status kept": ("return 'made', {}, 201", 201, b"made", {}),
    "error status": ("return 'down', {}, 503", 503, b"down", {}),
    "nil headers": ("return 'x', nil, 202", 202, b"x", {}),
    "headers passed": ("return 'a,b', {'Content-Type' => 'text/csv', 'X-One' => '1'}, 200",
                       200, b"a,b", {"Content-Type": "text/csv", "X-One": "1"}),
    "nil body": ("return nil, {}, 204", 204, b"", {}),
    "number body": ("return 42, {}, 200", 200, b"42", {}),
    "array body": ("return ['a', 'b'], {}, 200", 200, b"ab", {}),
}


@pytest.mark.parametrize("case", RETURN_CASES.values(), ids=RETURN_CASES.keys())
def test_response_from_handler(start, case):
    expr, want_status, want_body, want_headers = case
    start(handler_returning(expr))
    status, headers, body = request(PORT, "POST", "/", body="")
    assert (status, body) == (want_status, want_body)
    for name, value in want_headers.items():
        assert headers.get(name) == value


ECHO = ("return [body.read, headers['REQUEST_METHOD'], headers['PATH_INFO'], "
        "headers['QUERY_STRING'], headers['HTTP_X_CUSTOM']].join('|'), {}, 200")


@pytest.mark.parametrize("method,path,body,content_type,want", [
    ("POST", "/a/b?x=1", "payload", "text/plain", b"payload|POST|/a/b|x=1|yes"),
    # Sinatra reads form bodies for its own params; the handler must still get the whole body.
    ("POST", "/form", "a=1&b=2", "application/x-www-form-urlencoded", b"a=1&b=2|POST|/form||yes"),
    ("PUT", "/", "p", "text/plain", b"p|PUT|/||yes"),
    ("DELETE", "/item/7", None, None, b"|DELETE|/item/7||yes"),
])
def test_handler_gets_body_and_request_environment(start, method, path, body, content_type,
                                                   want):
    start(handler_returning(ECHO))
    headers = {"X-Custom": "yes"}
    if content_type:
        headers["Content-Type"] = content_type
    status, _, answer = request(PORT, method, path, body=body, headers=headers)
    assert (status, answer) == (200, want)


def test_one_handler_serves_every_request(start):
    start("""
class Handler
  def initialize
    @calls = 0
  end

  def run(body, headers)
    @calls += 1
    return @calls.to_s, {}, 200
  end
end
""")
    assert [request(PORT, "GET", "/")[2] for _ in range(3)] == [b"1", b"2", b"3"]
