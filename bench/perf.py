#!/usr/bin/env python3
"""The performance table of vxcli, each row as a ratio against its reference, measured in one
interleaved run (A B A B ...) so that the machine's drift hits both sides alike:

  start-up      --version, --plain --help, function --help    vs a bare C program printing a line
  first run     --version with no ~/.vxconf yet                vs the bare C program
  requests      signed-in function list / node list            vs curl sending the same request
  https         signed-in function list over HTTPS             vs curl with the same authorities
  body          function invoke --body @FILE                   MB/s of re-encoding, peak memory / body
  lists         function list of N functions                   peak memory / reply

Wall times are medians of whole processes; peak memory is each process's own maximum resident
size (wait4). With --callgrind it also prints instruction counts, which do not depend on the
load: start-up and one request, beside their references.

Usage: python3 bench/perf.py [--build build] [--vx PATH] [--runs 20] [--body-mb 10]
                             [--items 10000] [--callgrind]
                             [--only startup,first,requests,https,body,lists]
"""
import argparse
import http.server
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

FID = "65f0a1b2c3d4e5f6a7b8c9d0"
TASK = "aaaaaaaaaaaaaaaaaaaaaaaa"
LIST_PATH = "/v1/function/list?limit=20"
NODES_PATH = "/v1/node/list?limit=20"
# A page of each list as the platform sends it.
LIST_REPLIES = {
    LIST_PATH: {"totalCount": 3, "results": [{"id": f"{i:024x}", "name": f"fn{i}"}
                                              for i in range(3)]},
    NODES_PATH: {"totalCount": 2, "results": [
        {"hash": "9b2c4c5e-4c1f-4d9a-8f2e-6a7b8c9d0e1f", "available": True,
         "description": "desk"},
        {"hash": "0b2c4c5e-4c1f-4d9a-8f2e-6a7b8c9d0e1f", "available": False}]},
}


MEASURE_C = r"""
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
/* Runs a command from a small process, so that its peak resident size is its own and not the
   size of the Python process that started it; prints peak KiB and CPU seconds on the file
   descriptor given first. */
int main(int argc, char **argv) {
    (void)argc;
    int report = atoi(argv[1]);
    pid_t pid = fork();
    if (pid == 0) { close(report); execv(argv[2], argv + 2); _exit(127); }
    int status; struct rusage usage;
    wait4(pid, &status, 0, &usage);
    dprintf(report, "%ld %f\n", usage.ru_maxrss, usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
"""


def measured(argv, env, cwd, measure):
    """A process started from the small launcher: (peak KiB, CPU seconds)."""
    read, write = os.pipe()
    process = subprocess.Popen([measure, str(write), *argv], env=env, cwd=cwd,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, pass_fds=(write,))
    os.close(write)
    with os.fdopen(read) as report:
        peak, cpu = report.read().split()
    if process.wait() != 0:
        raise SystemExit(f"failed ({process.returncode}): {' '.join(map(str, argv))}")
    return int(peak), float(cpu)


def run(argv, env, cwd=None):
    """One whole process: (wall ms, peak resident KiB)."""
    start = time.perf_counter_ns()
    process = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = (time.perf_counter_ns() - start) / 1e6
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise SystemExit(f"failed ({process.returncode}): {' '.join(map(str, argv))}")
    return wall, usage.ru_maxrss


def interleaved(commands, runs, warmup=3, before=None):
    """Runs each (name, argv, env, cwd) in turn, `runs` times; medians of wall ms and KiB."""
    samples = {name: ([], []) for name, *_ in commands}
    for round_ in range(warmup + runs):
        for name, argv, env, cwd in commands:
            if before:
                before(name)
            wall, peak = run(argv, env, cwd)
            if round_ >= warmup:
                samples[name][0].append(wall)
                samples[name][1].append(peak)
    return {name: (statistics.median(w), statistics.median(p)) for name, (w, p) in samples.items()}


def print_ratios(title, medians, reference):
    base = medians[reference][0]
    print(f"\n{title}")
    print(f"  {'command':34} {'median ms':>10} {'ratio':>7}")
    for name, (wall, _) in medians.items():
        print(f"  {name:34} {wall:10.2f} {wall / base:7.2f}")


def bare_c(folder):
    source = folder / "hello.c"
    source.write_text('#include <stdio.h>\nint main(void) { puts("hello"); return 0; }\n')
    subprocess.run(["cc", "-O2", "-o", str(folder / "hello"), str(source)], check=True)
    return str(folder / "hello")


def startup(vx, hello, tmp, runs):
    home = tmp / "home-startup"
    home.mkdir()
    env = dict(os.environ, HOME=str(home))
    subprocess.run([vx, "--version"], env=env, stdout=subprocess.DEVNULL, check=True)
    medians = interleaved([
        ("bare C", [hello], env, None),
        ("vxcli --version", [vx, "--version"], env, None),
        ("vxcli --plain --help", [vx, "--plain", "--help"], env, None),
        ("vxcli function --help", [vx, "function", "--help"], env, None),
    ], runs)
    print_ratios("start-up (goal: <= 1.25)", medians, "bare C")


def first_run(vx, hello, tmp, runs):
    home = tmp / "home-first"
    env = dict(os.environ, HOME=str(home))

    def fresh(_name):
        shutil.rmtree(home, ignore_errors=True)
        home.mkdir()

    medians = interleaved([
        ("bare C", [hello], env, None),
        ("vxcli --version, no ~/.vxconf", [vx, "--version"], env, None),
    ], runs, before=fresh)
    print_ratios("first run (goal: <= 2)", medians, "bare C")


def signed_in(vx, platform, tmp, name):
    home = tmp / name
    home.mkdir()
    env = dict(os.environ, HOME=str(home), VX_API_URL=platform.url)
    subprocess.run([vx, "login", "-k", platform.api_key], env=env, stdout=subprocess.DEVNULL,
                   check=True)
    return env


def version_of(vx, env):
    return subprocess.run([vx, "--version"], env=env, capture_output=True, text=True,
                          check=True).stdout.strip()


def requests(vx, platform, tmp, runs):
    env = signed_in(vx, platform, tmp, "home-requests")
    token = platform.token()
    version = version_of(vx, env)
    commands = []
    replies = {}
    for words, path in ((["function", "list"], LIST_PATH), (["node", "list"], NODES_PATH)):
        curl = ["curl", "-s", "-H", f"Authorization: {token}", "-H", f"X-Powered-By: {version}",
                platform.url + path]
        commands += [(f"vxcli {' '.join(words)}", [vx, *words], env, None),
                     (f"curl, same request ({words[0]})", curl, env, None)]
        replies[commands[-1][0]] = replies[commands[-2][0]] = path

    def script(name):
        platform.reset()
        platform.script("GET", replies[name], 200, LIST_REPLIES[replies[name]])

    medians = interleaved(commands, runs, before=script)
    print("\nrequests (goal: <= 1.0)")
    print(f"  {'command':34} {'median ms':>10} {'ratio':>7}")
    for i in range(0, len(commands), 2):
        ours, theirs = commands[i][0], commands[i + 1][0]
        wall = medians[ours][0]
        print(f"  {ours:34} {wall:10.2f} {wall / medians[theirs][0]:7.2f}")
        print(f"  {theirs:34} {medians[theirs][0]:10.2f} {1:7.2f}")


def body_file(path, megabytes):
    """A JSON object of about `megabytes` MB: records with texts, numbers and nested lists,
    their keys out of order so that every object is sorted."""
    item = {"z": "text with <html> & \u00e9 " * 3, "id": 123456789, "ratio": 0.125,
            "tags": ["a", "b", "\u2713"], "nested": {"y": True, "x": None}}
    one = len(json.dumps(item, ensure_ascii=False).encode()) + 2
    count = megabytes * 1_000_000 // one
    with open(path, "w", encoding="utf-8") as out:
        out.write('{"items": [')
        for i in range(count):
            out.write(("," if i else "") + json.dumps(item, ensure_ascii=False))
        out.write('], "a": 1}')
    return path.stat().st_size


class Sink(http.server.BaseHTTPRequestHandler):
    """A platform that takes bodies of any size and throws them away: the local platform keeps
    what it receives and caps bodies at a few megabytes."""
    protocol_version = "HTTP/1.1"

    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        left = int(self.headers.get("Content-Length", 0))
        while left > 0:
            left -= len(self.rfile.read(min(left, 1 << 20)))
        if self.path == "/v1/auth/apiKey":
            self.reply(200, {"accessToken": "token", "expiresIn": 86400})
        else:
            self.reply(201, {"id": TASK})

    def do_GET(self):
        self.reply(200, {"id": "u1", "email": "a@b.test"} if self.path == "/v1/user/" else "done")

    def log_message(self, *args):
        pass


class ListSink(Sink):
    """The sign-in requests and one page of the function list."""

    def do_GET(self):
        if self.path == LIST_PATH:
            self.reply(200, LIST_REPLIES[LIST_PATH])
        else:
            super().do_GET()


def authorities(tmp):
    """A private authority and a loopback server certificate it signed, trusted the way the
    system's authorities are: a bundle file holding every one of them, and a folder of them under
    their subject hashes. Returns (server cert, server key, bundle, folder)."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=tmp)

    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=vx bench authority")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    (tmp / "server.ext").write_text("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    system = Path("/etc/ssl/certs")
    bundle = tmp / "bundle.pem"
    bundle.write_bytes((system / "ca-certificates.crt").read_bytes() + (tmp / "ca.pem").read_bytes())
    folder = tmp / "authorities"
    folder.mkdir()
    for entry in system.iterdir():
        (folder / entry.name).symlink_to(entry.resolve())
    subject_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", tmp / "ca.pem"],
                                  capture_output=True, text=True, check=True).stdout.strip()
    for n in range(10):
        if not (folder / f"{subject_hash}.{n}").exists():
            (folder / f"{subject_hash}.{n}").symlink_to(tmp / "ca.pem")
            break
    return tmp / "server.pem", tmp / "server.key", bundle, folder


def https_setup(vx, tmp):
    """A TLS server on loopback, a signed-in home for it, and the two commands to compare."""
    import ssl
    cert, key, bundle, folder = authorities(tmp)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ListSink)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"https://127.0.0.1:{server.server_port}"
    home = tmp / "home-https"
    home.mkdir()
    env = {k: v for k, v in os.environ.items()
           if k not in ("CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR")}
    env.update(HOME=str(home), VX_API_URL=url, SSL_CERT_FILE=str(bundle),
               SSL_CERT_DIR=str(folder))
    subprocess.run([vx, "login", "-k", "9b2c4c5e-4c1f-4d9a-8f2e-6a7b8c9d0e1f"], env=env,
                   stdout=subprocess.DEVNULL, check=True)
    # curl given the same two places, the way libcurl is set up when nobody names any.
    curl = ["curl", "-sf", "--cacert", str(bundle), "--capath", str(folder), "-H",
            "Authorization: token", "-H", f"X-Powered-By: {version_of(vx, env)}", url + LIST_PATH]
    return server, env, [vx, "function", "list"], curl


def https(vx, tmp, runs):
    server, env, ours, curl = https_setup(vx, tmp)
    try:
        medians = interleaved([("vxcli function list (HTTPS)", ours, env, None),
                               ("curl, same request (HTTPS)", curl, env, None)], runs)
    finally:
        server.shutdown()
    print_ratios("requests over HTTPS, same authorities (goal: <= 1.0)", medians,
                 "curl, same request (HTTPS)")


def body(vx, tmp, runs, megabytes):
    sink = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Sink)
    threading.Thread(target=sink.serve_forever, daemon=True).start()
    try:
        home = tmp / "home-body"
        home.mkdir()
        env = dict(os.environ, HOME=str(home), VX_API_URL=f"http://127.0.0.1:{sink.server_port}")
        subprocess.run([vx, "login", "-k", "9b2c4c5e-4c1f-4d9a-8f2e-6a7b8c9d0e1f"], env=env, stdout=subprocess.DEVNULL, check=True)
        body_row(vx, env, tmp, runs, megabytes)
    finally:
        sink.shutdown()


def compile_c(folder, name, source):
    (folder / f"{name}.c").write_text(source)
    subprocess.run(["cc", "-O2", "-o", str(folder / name), str(folder / f"{name}.c")], check=True)
    return str(folder / name)


def body_row(vx, env, tmp, runs, megabytes):
    from remote_helpers import write_function_file
    work = tmp / "fx"
    work.mkdir()
    write_function_file(work, FID, 0)
    size = body_file(tmp / "body.json", megabytes)
    measure = compile_c(tmp, "measure", MEASURE_C)

    invoke = [vx, "function", "invoke", "--no-query"]
    samples = {"empty": [], "full": []}
    for _ in range(runs):
        samples["empty"].append(measured(invoke + ["--no-body"], env, work, measure))
        samples["full"].append(measured(invoke + ["-b", f"@{tmp / 'body.json'}"], env, work,
                                        measure))
    (tmp / "body.json").unlink()
    empty_kib, empty_cpu = (statistics.median(x) for x in zip(*samples["empty"]))
    full_kib, full_cpu = (statistics.median(x) for x in zip(*samples["full"]))
    rate = size / 1e6 / (full_cpu - empty_cpu)
    print("\nbody re-encoding and sending (goals: >= 100 MB/s, memory <= 3x the body)")
    print(f"  {size / 1e6:.1f} MB body: {full_cpu * 1000:.0f} ms of CPU against"
          f" {empty_cpu * 1000:.0f} ms without a body: {rate:.0f} MB/s")
    print(f"  peak memory {full_kib / 1024:.1f} MiB = {full_kib * 1024 / size:.2f}x the body"
          f" ({(full_kib - empty_kib) * 1024 / size:.2f}x above the run without a body)")


def lists(vx, platform, tmp, runs, items):
    env = signed_in(vx, platform, tmp, "home-lists")
    page = [{"id": f"{i:024x}", "name": f"function{i}", "language": "go", "description": "x" * 40,
             "createdAt": "2026-01-28T10:00:00Z"} for i in range(items)]
    reply = json.dumps({"totalCount": items, "results": page}, separators=(",", ":"))
    small = json.dumps({"totalCount": 1, "results": page[:1]}, separators=(",", ":"))
    current = {}

    def script(name):
        platform.reset()
        platform.script("GET", "/v1/function/list?limit=20", 200, current[name])

    current["function list, 1 item"] = small
    current[f"function list, {items} items"] = reply
    measure = compile_c(tmp, "measure", MEASURE_C)
    peaks = {name: [] for name in current}
    for _ in range(runs):
        for name in current:
            script(name)
            peaks[name].append(measured([vx, "function", "list"], env, None, measure)[0])
    small_kib, full_kib = (statistics.median(p) for p in peaks.values())
    size = len(reply)
    print(f"\nlists (goal: memory <= 3x the reply)")
    print(f"  {size / 1e6:.1f} MB reply: peak memory {full_kib / 1024:.1f} MiB ="
          f" {(full_kib - small_kib) * 1024 / size:.2f}x the reply above a one-item list")


def instructions(argv, env):
    with tempfile.NamedTemporaryFile() as out:
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out.name}", *argv],
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        text = Path(out.name).read_text(errors="replace")
    return int(re.search(r"^summary:\s+(\d+)", text, re.M).group(1))


def callgrind(vx, hello, platform, tmp):
    env = signed_in(vx, platform, tmp, "home-callgrind")
    token = platform.token()
    curl = ["curl", "-s", "-H", f"Authorization: {token}", "-H",
            f"X-Powered-By: {version_of(vx, env)}", platform.url + LIST_PATH]
    rows = [("bare C", [hello]), ("vxcli --version", [vx, "--version"]),
            ("vxcli --plain --help", [vx, "--plain", "--help"]),
            ("vxcli function list", [vx, "function", "list"]), ("curl, same request", curl)]
    print("\ninstructions (callgrind)")
    counts = {}
    for name, argv in rows:
        platform.reset()
        platform.script("GET", LIST_PATH, 200, LIST_REPLIES[LIST_PATH])
        counts[name] = instructions(argv, env)
    (tmp / "callgrind-https").mkdir()
    server, tls_env, ours, curl = https_setup(vx, tmp / "callgrind-https")
    try:
        counts["vxcli function list (HTTPS)"] = instructions(ours, tls_env)
        counts["curl, same request (HTTPS)"] = instructions(curl, tls_env)
    finally:
        server.shutdown()
    for name, count in counts.items():
        print(f"  {name:34} {count / 1e6:8.3f} M")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--body-mb", type=int, default=10)
    # vxcli takes a list reply of at most 10,000 items (a platform page holds 100): a longer one
    # is refused as undecodable, so the largest list it reads is the one measured.
    parser.add_argument("--items", type=int, default=10000)
    parser.add_argument("--vx", help="the vxcli to measure (default: the build's)")
    parser.add_argument("--callgrind", action="store_true")
    parser.add_argument("--only", default="startup,first,requests,https,body,lists")
    args = parser.parse_args()
    os.environ["VX_BUILD_DIR"] = args.build
    from local_platform import Platform

    vx = args.vx or str(Path(args.build) / "vxcli")
    only = set(args.only.split(","))
    with tempfile.TemporaryDirectory() as folder:
        tmp = Path(folder)
        hello = bare_c(tmp)
        if "startup" in only:
            startup(vx, hello, tmp, args.runs)
        if "first" in only:
            first_run(vx, hello, tmp, args.runs)
        platform = Platform.start()
        try:
            if "requests" in only:
                requests(vx, platform, tmp, args.runs)
            if "https" in only:
                https(vx, tmp, args.runs)
            if "body" in only:
                body(vx, tmp, max(3, args.runs // 4), args.body_mb)
            if "lists" in only:
                lists(vx, platform, tmp, max(3, args.runs // 4), args.items)
            if args.callgrind:
                callgrind(vx, hello, platform, tmp)
        finally:
            platform.stop()


if __name__ == "__main__":
    sys.exit(main())
