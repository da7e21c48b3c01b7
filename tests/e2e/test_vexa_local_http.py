"""vexa-local's HTTP behaviour over raw sockets, one table row per behaviour: framing, smuggling,
chunked bodies, header limits, pipelining, the Host check, the closed control API and slow
clients. Whatever serves HTTP inside the program, these rows must hold."""
import re
import socket
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from local_platform import Platform, platform, read_until_closed  # noqa: E402,F401

HOST = b"Host: 127.0.0.1\r\n"
HEALTH = b"GET /v1/health HTTP/1.1\r\n" + HOST + b"\r\n"
KEY = b"POST /v1/auth/apiKey HTTP/1.1\r\n" + HOST


def exchange(server, data, timeout=20.0):
    """Sends the bytes, ends the sending side, and returns all the server answers until it
    closes, with the seconds that took."""
    start = time.monotonic()
    with socket.create_connection((server.host, server.port), timeout=timeout) as sock:
        if data:
            sock.sendall(data)
            sock.shutdown(socket.SHUT_WR)
        reply = read_until_closed(sock)
    return reply, time.monotonic() - start


def statuses(reply):
    """The statuses of the replies, in order, read by their framing. Bytes that are not a whole
    reply fail the test: nothing else may reach the client."""
    found = []
    rest = reply
    while rest:
        head, blank, rest = rest.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 ") and blank, reply[:300]
        found.append(int(head[9:12]))
        length = re.search(rb"\r\nContent-Length: (\d+)", head)
        size = int(length.group(1)) if length else 0
        assert len(rest) >= size, reply[:300]
        rest = rest[size:]
    return found


# Each row: what is sent on one connection, the statuses answered in order, and the longest the
# exchange may take in seconds (timing rows check that a stalled client is let go).
CASES = {
    # Framing and keep-alive.
    "one request": (HEALTH, [204], 5),
    "pipelined requests answered in order": (
        HEALTH + b"GET /v1/nothing HTTP/1.1\r\n" + HOST + b"\r\n" + HEALTH, [204, 404, 204], 5),
    "long pipeline answered in full": (HEALTH * 500, [204] * 500, 10),
    "HTTP/1.0 closes after one reply": (
        b"GET /v1/health HTTP/1.0\r\n\r\n" + HEALTH, [204], 5),
    "Connection: close is the last reply": (
        b"GET /v1/health HTTP/1.1\r\n" + HOST + b"Connection: close\r\n\r\n" + HEALTH, [204], 5),
    "HTTP/1.0 kept alive stays open": (
        b"GET /v1/health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + HEALTH, [204, 204], 5),
    # The framing of an HTTP/1.0 message with a transfer coding is not to be trusted: answered,
    # then closed, whatever it asks.
    "HTTP/1.0 chunked closes though kept alive": (
        b"POST /v1/auth/apiKey HTTP/1.0\r\n" + HOST + b"Connection: keep-alive\r\n"
        b"Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n" + HEALTH, [401], 5),
    "blank lines before a request are skipped": (b"\r\n\r\n" + HEALTH, [204], 5),
    # Request line and header syntax.
    "garbage": (b"garbage\r\n\r\n", [400], 5),
    "no version": (b"GET /v1/health\r\n\r\n", [400], 5),
    "double space": (b"GET  /v1/health HTTP/1.1\r\n\r\n", [400], 5),
    "relative target": (b"GET v1/health HTTP/1.1\r\n\r\n", [400], 5),
    "carriage return in the target": (b"GET /v1/he\ralth HTTP/1.1\r\n\r\n", [400], 5),
    "HTTP/2.0": (b"GET /v1/health HTTP/2.0\r\n\r\n", [505], 5),
    "header without colon": (b"GET /v1/health HTTP/1.1\r\nNo colon\r\n\r\n", [400], 5),
    "blank in a header name": (b"GET /v1/health HTTP/1.1\r\nBad Name: x\r\n\r\n", [400], 5),
    "blank before the colon": (
        b"POST /v1/auth/apiKey HTTP/1.1\r\nContent-Length : 2\r\n\r\n{}", [400], 5),
    "folded header line": (b"GET /v1/health HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", [400], 5),
    # Header limits.
    "header line over 64 KiB": (
        b"GET /v1/health HTTP/1.1\r\nX: " + b"a" * 70000 + b"\r\n\r\n", [431], 5),
    "more than 100 header lines": (
        b"GET /v1/health HTTP/1.1\r\n" + b"X: y\r\n" * 101 + b"\r\n", [431], 5),
    "100 header lines are fine": (
        b"GET /v1/health HTTP/1.1\r\n" + b"X: y\r\n" * 99 + HOST + b"\r\n", [204], 5),
    # Bodies by length.
    "length over the body limit": (KEY + b"Content-Length: 9000000\r\n\r\n", [413], 5),
    "length past 64 bits": (KEY + b"Content-Length: 99999999999999999999\r\n\r\n", [400], 5),
    "negative length": (KEY + b"Content-Length: -1\r\n\r\n", [400], 5),
    "signed length": (KEY + b"Content-Length: +2\r\n\r\n{}", [400], 5),
    "two different lengths": (
        KEY + b"Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}x", [400], 5),
    "body shorter than its length": (KEY + b"Content-Length: 10\r\n\r\n{}", [], 5),
    # Smuggling: a request hidden in another's body must never be answered on its own.
    "length and chunked together": (
        KEY + b"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + HEALTH,
        [400], 5),
    "chunked twice": (
        KEY + b"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        [501], 5),
    "gzip coding": (KEY + b"Transfer-Encoding: gzip\r\n\r\n", [501], 5),
    "chunked after another coding": (
        KEY + b"Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", [501], 5),
    "smuggled request in a length body is body": (
        KEY + b"Content-Length: %d\r\n\r\n" % len(HEALTH) + HEALTH, [400], 5),
    # Chunked bodies.
    "chunk size not hex": (KEY + b"Transfer-Encoding: chunked\r\n\r\nzz\r\n", [400], 5),
    "chunk size with 0x": (KEY + b"Transfer-Encoding: chunked\r\n\r\n0x2\r\n{}\r\n0\r\n\r\n",
                           [400], 5),
    "chunk size overflowing": (
        KEY + b"Transfer-Encoding: chunked\r\n\r\n" + b"f" * 20 + b"\r\n{}\r\n0\r\n\r\n", [400], 5),
    "chunk longer than its size": (
        KEY + b"Transfer-Encoding: chunked\r\n\r\n1\r\n{}\r\n0\r\n\r\n", [400], 5),
    "chunk without its line end": (
        KEY + b"Transfer-Encoding: chunked\r\n\r\n2\r\n{}XX0\r\n\r\n", [400], 5),
    "chunks past the body limit": (
        KEY + b"Transfer-Encoding: chunked\r\n\r\n" +
        (b"100000\r\n" + b"x" * 0x100000 + b"\r\n") * 9 + b"0\r\n\r\n", [413], 10),
    "bare LF after a chunk size": (
        KEY + b"Transfer-Encoding: chunked\r\n\r\n2\n{}\r\n0\r\n\r\n", [400], 5),
    "bare LF after the last chunk": (
        KEY + b"Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\n\r\n", [400], 5),
    "bare LF after a trailer field": (
        KEY + b"Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\nT: 1\n\r\n", [400], 5),
    "bare LF ending the trailer section": (
        KEY + b"Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\n", [400], 5),
    "chunk extension and trailer are fine, then keep-alive": (
        KEY + b"Transfer-Encoding: chunked\r\n\r\n2;ext=1\r\n{}\r\n0\r\nT: 1\r\n\r\n" + HEALTH,
        [401, 204], 5),
    "unknown expectation": (KEY + b"Expect: magic\r\nContent-Length: 2\r\n\r\n{}", [417], 5),
    "100-continue with its body already sent": (
        KEY + b"Expect: 100-continue\r\nContent-Length: 2\r\n\r\n{}", [401], 5),
    "another expectation after 100-continue": (
        KEY + b"Expect: 100-continue\r\nExpect: magic\r\nContent-Length: 2\r\n\r\n{}",
        [417], 5),
    "another expectation listed with 100-continue": (
        KEY + b"Expect: 100-continue, magic\r\nContent-Length: 2\r\n\r\n{}", [417], 5),
    # Host: exactly one in HTTP/1.1, at most one in HTTP/1.0.
    "no Host": (b"GET /v1/health HTTP/1.1\r\n\r\n", [400], 5),
    "two Hosts": (b"GET /v1/health HTTP/1.1\r\n" + HOST + HOST + b"\r\n", [400], 5),
    "two Hosts in HTTP/1.0": (b"GET /v1/health HTTP/1.0\r\n" + HOST + HOST + b"\r\n", [400], 5),
    # The Host check (the API listens on loopback).
    "foreign Host": (b"GET /v1/health HTTP/1.1\r\nHost: attacker.example\r\n\r\n", [403], 5),
    "loopback-looking foreign Host": (
        b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1.attacker.example\r\n\r\n", [403], 5),
    "a second, foreign Host": (
        b"GET /v1/health HTTP/1.1\r\n" + HOST + b"Host: attacker.example\r\n\r\n", [400], 5),
    # The control API needs its secret.
    "control without secret": (b"GET /_control/requests HTTP/1.1\r\n" + HOST + b"\r\n",
                               [401], 5),
    "control from a web page": (
        b"GET /_control/requests HTTP/1.1\r\n" + HOST + b"Origin: http://127.0.0.1\r\n\r\n",
        [403], 5),
    # Slow clients are let go.
    "silent connection closed": (b"", [], 8),
    "head that never ends": (b"GET /v1/health HTTP/1.1\r\n" + HOST, [408], 13),
}


@pytest.mark.parametrize("data, expected, seconds", CASES.values(), ids=CASES.keys())
def test_http_behaviour(platform, data, expected, seconds):
    if data.endswith(HOST) and expected == [408]:
        # The head stays open: the sending side must not be ended.
        start = time.monotonic()
        with socket.create_connection((platform.host, platform.port), timeout=20) as sock:
            sock.sendall(data)
            reply = b""
            while chunk := sock.recv(65536):
                reply += chunk
        took = time.monotonic() - start
    elif not data:
        start = time.monotonic()
        with socket.create_connection((platform.host, platform.port), timeout=20) as sock:
            reply = sock.recv(65536)
        took = time.monotonic() - start
    else:
        reply, took = exchange(platform, data)
    assert statuses(reply) == expected, reply[:300]
    assert took < seconds
    # Errors come with a JSON message; the server is still there for others.
    for head_and_body in reply.split(b"HTTP/1.1 4")[1:]:
        assert b'"message"' in head_and_body
    assert platform.send("GET", "/v1/health")[0] == 204


def test_a_pipeline_from_a_client_that_does_not_read_is_bounded(platform):
    """Replies the client never reads fill its socket; the server stops reading more requests
    instead of holding replies without end, and others are still served."""
    with socket.create_connection((platform.host, platform.port), timeout=5) as sock:
        sock.setblocking(False)
        sent = 0
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                sent += sock.send(HEALTH * 100)
            except BlockingIOError:
                break
        # Both socket buffers are full: far fewer bytes went than a flood would push.
        assert sent < 64 * 1024 * 1024
        assert platform.send("GET", "/v1/health")[0] == 204
