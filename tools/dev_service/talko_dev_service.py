#!/usr/bin/env python3
"""A local Talko-compatible HTTPS service, for development and for the tests.

  POST /api/auth/login   JSON {"email", "password"}: {"token": …} for the demo account, else 401
  POST /api/meetings     multipart form (file, source, title) with "Authorization: Bearer <token>":
                         stores the WAV and its fields, answers 201 with JSON describing the meeting
  GET  /app              a page listing the stored meetings, each with an audio player
  GET  /app/audio/<id>.wav

It listens on 127.0.0.1 only, with the development CA's localhost certificate (made once by
tools/make_dev_ca.sh under build/devca). The demo account's password is generated at the first
start and kept beside the certificates (demo-account.json, readable by the owner only); it is
printed at every start. Tokens live in memory and die with the process.

With --control, tests may script the answers (POST /_control/script), read back every request
as it arrived on the wire (GET /_control/requests), see how much of each request body being read
now has arrived (GET /_control/receiving), start over (POST /_control/reset), add an account
(POST /_control/account {"email", "password"}) and read or restore the sessions (GET and POST
/_control/sessions {token: e-mail}, to stand for a service that restarts without losing them);
each stored meeting names the account it was uploaded into. Each control request must carry the
header X-Talko-Control with the
control token, which is made once and kept beside the certificates (control-token, readable by
the owner only), so another user of the machine can neither read the stored requests nor script
the answers. A scripted answer may set the status, reason, headers and body, redirect a number
of times (to another base address too), wait before answering, drop the connection at a chosen
point, or
write raw bytes, or stop reading the request's body for a while ("stall": seconds). Scripted
answers are used once each, in order, by the next requests whose path starts with their "match"
(default: any). The /_hop/ redirect chains exist only in that mode too: elsewhere they would let
any page bounce a browser to any address.

Answers to the service's own requests keep the connection open for the client's next request
(HTTP/1.1 persistent connections), as a production server does; an idle connection is closed
after KEEP_ALIVE_IDLE seconds, a TLS handshake that takes longer than HANDSHAKE_TIMEOUT seconds
is given up. A request's line and headers must all arrive within --request-timeout seconds of
its first byte, and its body must keep coming: each BODY_PIECE bytes of it (or the rest) within
that time too, so a client that trickles a byte now and then is closed while a slow link's
upload goes on. At most --max-connections connections are open at once; when a new one comes
while all are taken, the one that has waited longest for a request (or for the rest of a
request's headers) is closed to make room, so idle and trickling connections never lock a
client out (only connections whose requests are being served make a new one wait in the listen
queue, and the accepting thread sleeps until one ends). An upload's token is checked before its body is read, and a
body longer than --max-upload-bytes is refused with 413 before it is read.

Everything the service writes (meetings, the log given by --log, tokens) is readable by its owner
only. The demo password is printed on stdout at start; when stdout or stderr is a regular file (a
log), that file is first made readable by its owner only, and where that cannot be done the
password is left out.
"""
import argparse
import base64
import hashlib
import hmac
import html
import http
import io
import json
import mmap
import os
import re
import secrets
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import time
from collections import deque
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import urlsplit

REPO = Path(__file__).resolve().parents[2]
DEMO_EMAIL = "demo@talko.local"
READ_CHUNK = 1 << 20
MAX_JSON_BODY = 1 << 20
MAX_CONTROL_BODY = 256 << 20
RECORD_BODY_CAP = 8 << 20  # bytes of each request body kept for GET /_control/requests
MAX_RECORDS = 500
# The longest WAV the app sends is just under 4 GiB; the form around it adds a few hundred bytes.
MAX_UPLOAD_BODY = (4 << 30) + (1 << 20)
MAX_CONNECTIONS = 64
KEEP_ALIVE_IDLE = 15
HANDSHAKE_TIMEOUT = 10
REQUEST_TIMEOUT = 10
BODY_PIECE = 64 << 10
CONTROL_HEADER = "X-Talko-Control"
DISCARD_AFTER_REFUSAL = 64 << 20  # body bytes read and dropped after an early answer, see refuse()
MEETING_ID = re.compile(r"^[0-9a-f]{32}$")
HOP_PATH = re.compile(r"^/_hop/(\d+)/(\d{3})(/.*)$")


# --- certificates and the demo account -------------------------------------------------------

def ensure_certs(cert_dir: Path) -> None:
    if all((cert_dir / name).is_file() for name in ("ca.pem", "server.pem", "server.key")):
        return
    subprocess.run([str(REPO / "tools" / "make_dev_ca.sh"), str(cert_dir)], check=True)


def made_once(path: Path, make) -> str:
    """The text of a private file made at the first start (make() gives it), then read back. Safe
    when several servers start at the same moment: only one file ever wins the link."""
    if not path.exists():
        fd, tmp = tempfile.mkstemp(dir=path.parent, prefix=".new-")  # mode 0600
        with os.fdopen(fd, "w") as f:
            f.write(make())
        try:
            os.link(tmp, path)
        except FileExistsError:
            pass
        finally:
            os.unlink(tmp)
    return path.read_text()


def demo_password(cert_dir: Path) -> str:
    """The demo account's password."""
    text = made_once(cert_dir / "demo-account.json",
                     lambda: json.dumps({"email": DEMO_EMAIL, "password": secrets.token_urlsafe(12)}))
    return json.loads(text)["password"]


def control_token(cert_dir: Path) -> str:
    """The token /_control/ requests must carry; the tests read it from the same file."""
    return made_once(cert_dir / "control-token", lambda: secrets.token_urlsafe(32)).strip()


# --- multipart -------------------------------------------------------------------------------

class BadForm(Exception):
    pass


def header_params(value: str) -> tuple[str, dict[str, str]]:
    """Splits 'form-data; name="a"; filename="b.wav"' into ('form-data', {...}), honouring quotes.
    One pass over the value (each search starts where the last one ended), so a long value of a
    client's costs time in proportion to its length."""
    head, _, rest = value.partition(";")
    params = {}
    i, n = 0, len(rest)
    eq = semi = -1  # the next "=" and ";" at or after i; n when there is none

    def next_of(char, at, known):
        if known >= at:
            return known
        found = rest.find(char, at)
        return n if found < 0 else found

    while i < n:
        eq, semi = next_of("=", i, eq), next_of(";", i, semi)
        if semi < eq:  # a piece without "=": skipped
            i = semi + 1
            continue
        if eq == n:
            break
        name = rest[i:eq].strip()
        i = eq + 1
        while i < n and rest[i] in " \t":
            i += 1
        if i < n and rest[i] == '"':
            out, i = [], i + 1
            while i < n and rest[i] != '"':
                if rest[i] == "\\" and i + 1 < n:
                    i += 1
                out.append(rest[i])
                i += 1
            val = "".join(out)
            semi = next_of(";", i, semi)
            i = semi + 1
        else:
            semi = next_of(";", i, semi)
            val = rest[i:semi].strip()
            i = semi + 1
        if name and not any(c in name for c in " \t"):
            params[name.lower()] = val
    return head.strip().lower(), params


def parse_multipart(buf, boundary: bytes):
    """Yields (headers, start, end) for each part of a multipart body held in buf (bytes or mmap),
    without copying the contents."""
    delim = b"--" + boundary
    if buf[:len(delim)] != delim:
        raise BadForm("body does not start with the boundary")
    pos = 0
    while True:
        after = pos + len(delim)
        tail = buf[after:after + 2]
        if tail == b"--":
            return
        if tail != b"\r\n":
            raise BadForm("boundary not followed by CRLF")
        head_end = buf.find(b"\r\n\r\n", after + 2)
        if head_end < 0:
            raise BadForm("part headers do not end")
        headers = {}
        for line in bytes(buf[after + 2:head_end]).split(b"\r\n"):
            name, sep, value = line.decode("utf-8").partition(":")
            if not sep:
                raise BadForm("malformed part header")
            headers[name.strip().lower()] = value.strip()
        start = head_end + 4
        end = buf.find(b"\r\n" + delim, start)
        if end < 0:
            raise BadForm("part does not end")
        yield headers, start, end
        pos = end + 2


def wav_duration(head: bytes):
    """Seconds of audio from a RIFF/WAVE header, or None."""
    if len(head) < 12 or head[:4] != b"RIFF" or head[8:12] != b"WAVE":
        return None
    pos, rate, block = 12, None, None
    while pos + 8 <= len(head):
        cid, size = head[pos:pos + 4], int.from_bytes(head[pos + 4:pos + 8], "little")
        if cid == b"fmt " and size >= 16 and pos + 24 <= len(head):
            rate = int.from_bytes(head[pos + 12:pos + 16], "little")
            block = int.from_bytes(head[pos + 20:pos + 22], "little")
        elif cid == b"data":
            return round(size / (rate * block), 3) if rate and block else None
        pos += 8 + size + (size & 1)
    return None


# --- state -----------------------------------------------------------------------------------

class ServiceState:
    def __init__(self, data_dir: Path, demo_pass: str, control_token, max_upload: int = MAX_UPLOAD_BODY):
        self.data_dir = data_dir
        self.demo_pass = demo_pass
        self.control = control_token is not None
        self.control_token = control_token
        self.max_upload = max_upload
        self.lock = threading.Lock()
        self.tokens: dict[str, str] = {}  # token -> the account's e-mail
        self.accounts: dict[str, str] = {}  # further accounts made by tests: e-mail -> password
        self.script: deque = deque()
        self.records: deque = deque(maxlen=MAX_RECORDS)
        # Request bodies being read now, by connection: {"target", "length", "received"}.
        self.receiving: dict = {}

    def take_script(self, path: str):
        with self.lock:
            for i, entry in enumerate(self.script):
                if path.startswith(entry.get("match", "")):
                    del self.script[i]
                    return entry
        return None

    def meetings(self):
        out = []
        for meta in self.data_dir.glob("*.json"):
            try:
                out.append(json.loads(meta.read_text()))
            except (OSError, ValueError):
                continue
        return sorted(out, key=lambda m: m.get("created_at", ""), reverse=True)


# --- the server ------------------------------------------------------------------------------

class PacedReader(io.RawIOBase):
    """A connection's reads, each given no more time than is left to the request's deadline. While
    it waits for a request, KEEP_ALIVE_IDLE bounds each read; from the request's first byte its
    line and headers must be complete within `timeout`; in its body, each BODY_PIECE bytes must
    arrive within `timeout` of the last piece. A read past its deadline raises TimeoutError."""

    def __init__(self, sock, timeout: float):
        super().__init__()
        self.sock = sock
        self.timeout = timeout
        self.deadline = None  # None: waiting for a request
        self.state = "waiting"
        self.piece = 0

    def readable(self):
        return True

    def waiting(self):
        self.state, self.deadline = "waiting", None

    def in_body(self, timeout=None):
        """From here the request's body is read; `timeout` for each piece, else the request's."""
        self.state, self.piece = "body", 0
        self.piece_timeout = self.timeout if timeout is None else timeout
        self.deadline = time.monotonic() + self.piece_timeout

    def readinto(self, buf):
        if self.deadline is None:
            self.sock.settimeout(KEEP_ALIVE_IDLE)
        else:
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("the request came too slowly")
            self.sock.settimeout(left)
        n = self.sock.recv_into(buf)
        if n and self.state == "waiting":
            self.state, self.deadline = "head", time.monotonic() + self.timeout
        elif self.state == "body":
            self.piece += n
            if self.piece >= BODY_PIECE:
                self.piece %= BODY_PIECE
                self.deadline = time.monotonic() + self.piece_timeout
        return n


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64

    def __init__(self, port: int, ssl_context: ssl.SSLContext, state: ServiceState, quiet: bool,
                 max_connections: int = MAX_CONNECTIONS, request_timeout: float = REQUEST_TIMEOUT):
        self.ssl_context = ssl_context
        self.state = state
        self.quiet = quiet
        self.request_timeout = request_timeout
        # One thread per connection, and no more of them than `free` allows: a flood of
        # connections waits in the listen queue instead of growing the process without bound.
        # Each open connection's own handle on its socket (a duplicate descriptor, which stays
        # valid whatever TLS does with the original), by client address; the connections that
        # wait for a request (in the handshake, between requests, or in a request's headers),
        # oldest first: the ones that may be closed to make room for a new connection; and the
        # ones closed for that whose threads have not yet given their slot up. All under `slots`,
        # which wakes the accepting thread when a slot frees or a connection may be closed.
        self.slots = threading.Condition()
        self.free = max_connections
        self.handles: dict = {}
        self.waiting: dict = {}
        self.closing: set = set()
        super().__init__(("127.0.0.1", port), Handler)

    def set_waiting(self, client_address, waiting: bool):
        with self.slots:
            self.waiting.pop(client_address, None)
            if waiting and client_address in self.handles:
                self.waiting[client_address] = True
                self.slots.notify_all()

    def make_room(self) -> bool:
        """Shuts down the connection that has waited longest for a request, if any: its thread
        ends and gives its slot up. Called with `slots` held."""
        oldest = next(iter(self.waiting), None)
        if oldest is None:
            return False
        del self.waiting[oldest]
        self.closing.add(oldest)
        try:
            self.handles[oldest].shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        return True

    def process_request(self, request, client_address):
        with self.slots:
            # Asleep until a slot is given up; one connection closed to make room at a time.
            while self.free == 0:
                if not self.closing:
                    self.make_room()
                self.slots.wait()
            self.free -= 1
            self.handles[client_address] = request.dup()
            self.waiting[client_address] = True
        try:
            super().process_request(request, client_address)
        except BaseException:
            self.forget(client_address)
            raise

    def forget(self, client_address):
        """Gives the connection's slot up."""
        with self.slots:
            self.waiting.pop(client_address, None)
            self.closing.discard(client_address)
            handle = self.handles.pop(client_address, None)
            self.free += 1
            self.slots.notify_all()
        if handle is not None:
            handle.close()

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            self.forget(client_address)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so one slow client cannot hold up
        # the others; a client that never completes it is given up soon.
        request.settimeout(HANDSHAKE_TIMEOUT)
        try:
            tls = self.ssl_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            if not self.quiet:
                sys.stderr.write(f"tls handshake failed: {e}\n")
            return
        try:
            if tls.selected_alpn_protocol() == "h2":
                # Offered only in control mode, to catch a client that would speak HTTP/2.
                self.state.records.append({"alpn": "h2", "tls_version": tls.version()})
                return
            tls.settimeout(KEEP_ALIVE_IDLE)
            Handler(tls, client_address, self)
        except (ssl.SSLError, OSError):
            pass
        finally:
            try:
                tls.close()
            except OSError:
                pass


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TalkoDev/1"

    def setup(self):
        super().setup()
        self.paced = PacedReader(self.connection, self.server.request_timeout)
        self.rfile = io.BufferedReader(self.paced)

    def handle(self):
        # Each request, the first one too, must begin within KEEP_ALIVE_IDLE seconds.
        self.close_connection = True
        self.handle_one_request()
        while not self.close_connection:
            self.server.set_waiting(self.client_address, True)
            self.paced.waiting()
            self.handle_one_request()

    def parse_request(self):
        if not super().parse_request():
            return False
        # The line and headers are in: until its answer is written the connection is busy, and
        # is not closed to make room for others; its body is held to its pace from here.
        self.server.set_waiting(self.client_address, False)
        self.paced.in_body()
        return True

    def log_message(self, fmt, *args):
        # The request line only: headers (the token) and bodies (the password) never reach a log.
        if not self.server.quiet:
            sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_PUT(self):
        self.dispatch()

    def do_DELETE(self):
        self.dispatch()

    # -- plumbing --

    @property
    def state(self) -> ServiceState:
        return self.server.state

    def write_answer(self, status: int, body: bytes = b"", headers=(), reason=None,
                     content_type="application/json; charset=utf-8", keep_alive=False):
        if reason is None:
            try:
                reason = http.HTTPStatus(status).phrase
            except ValueError:
                reason = "Whatever"
        lines = [f"HTTP/1.1 {status} {reason}"]
        if content_type and body:
            lines.append(f"Content-Type: {content_type}")
        lines += [f"{k}: {v}" for k, v in headers]
        keep_alive = keep_alive and self.headers.get("Connection", "").lower() != "close"
        lines.append(f"Content-Length: {len(body)}")
        if not keep_alive:
            lines.append("Connection: close")
        self.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode("utf-8") + body)
        self.wfile.flush()
        self.close_connection = not keep_alive
        self.log_request(status, len(body))

    def write_json(self, status: int, value, headers=(), keep_alive=False):
        self.write_answer(status, json.dumps(value, ensure_ascii=False).encode("utf-8"), headers,
                          keep_alive=keep_alive)

    def refuse(self, status: int, value):
        """Answers before the request's body is read, then closes. The client is likely still
        sending: a bounded part of the body is read and dropped after the answer, so that the
        close does not reset the connection before the client has read the answer."""
        self.write_json(status, value)
        try:
            self.paced.in_body(timeout=2)
            left = min(self.content_length(), DISCARD_AFTER_REFUSAL)
            while left > 0:
                chunk = self.rfile.read(min(READ_CHUNK, left))
                if not chunk:
                    break
                left -= len(chunk)
        except (OSError, ValueError):
            pass

    def content_length(self) -> int:
        length = int(self.headers.get("Content-Length", "0") or 0)
        if length < 0:
            raise ValueError("negative Content-Length")
        return length

    def drop(self):
        """Ends the connection without an orderly TLS close: the client sees it break off."""
        self.close_connection = True
        try:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def read_body(self, sink=None, limit=MAX_JSON_BODY, record=True):
        """Reads the request body by its Content-Length, into sink (a file) or memory (the first
        `limit` bytes). In control mode the request is recorded as it arrived."""
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            raise BadForm("chunked bodies are not accepted")
        length = self.content_length()
        digest = hashlib.sha256() if self.state.control and record else None
        kept, memory = bytearray(), bytearray()
        left = length
        # In control mode a body is read as it arrives (a TLS record at a time, not a whole
        # chunk), so how much of it has arrived can be seen while it comes.
        progress = {"target": self.path, "length": length, "received": 0} if self.state.control else None
        read = self.rfile.read1 if progress is not None else self.rfile.read
        if progress is not None:
            with self.state.lock:
                self.state.receiving[self.client_address] = progress
        try:
            self.read_body_chunks(read, left, sink, limit, digest, kept, memory, progress)
        finally:
            if progress is not None:
                with self.state.lock:
                    self.state.receiving.pop(self.client_address, None)
        if digest is not None:
            self.record(kept, length, digest.hexdigest())
        return bytes(memory)

    def read_body_chunks(self, read, left, sink, limit, digest, kept, memory, progress):
        while left > 0:
            chunk = read(min(READ_CHUNK, left))
            if not chunk:
                raise ConnectionError("request body ended early")
            left -= len(chunk)
            if progress is not None:
                progress["received"] += len(chunk)
            if digest is not None:
                digest.update(chunk)
                if len(kept) < RECORD_BODY_CAP:
                    kept += chunk[:RECORD_BODY_CAP - len(kept)]
            if sink is not None:
                sink.write(chunk)
            elif len(memory) + len(chunk) <= limit:
                memory += chunk

    def record(self, body: bytes, length: int, sha256: str):
        self.state.records.append({
            "method": self.command,
            "target": self.path,
            "version": self.request_version,
            "headers": [[k, v] for k, v in self.headers.raw_items()],
            "body_b64": base64.b64encode(body).decode("ascii"),
            "body_length": length,
            "body_sha256": sha256,
            "tls_version": self.connection.version(),
            "alpn": self.connection.selected_alpn_protocol(),
            "client_port": self.client_address[1],
        })

    # -- routing --

    def dispatch(self):
        path = urlsplit(self.path).path
        try:
            if self.state.control and path.startswith("/_control/"):
                return self.control(path)
            hop = HOP_PATH.match(path) if self.state.control else None
            if hop:  # a step of a scripted chain of redirects
                self.read_body()
                return self.hop(int(hop.group(1)), int(hop.group(2)), hop.group(3), "")
            entry = self.state.take_script(path) if self.state.control else None
            if entry is not None:
                return self.scripted(entry, path)
            if self.command == "POST" and path == "/api/auth/login":
                return self.login(self.read_body())
            if self.command == "POST" and path == "/api/meetings":
                return self.upload()
            self.read_body()
            if self.command == "GET" and path in ("/", "/app", "/app/"):
                return self.app_page() if path.startswith("/app") else self.write_answer(
                    302, headers=[("Location", "/app")])
            if self.command == "GET" and path.startswith("/app/audio/"):
                return self.audio(path[len("/app/audio/"):])
            self.write_json(404, {"error": "not found"})
        except (BadForm, ValueError, UnicodeDecodeError) as e:
            self.write_json(400, {"error": str(e)})
        except (ConnectionError, ssl.SSLError, OSError):
            self.close_connection = True

    def hop(self, count: int, status: int, rest: str, base: str):
        location = base + (f"/_hop/{count - 1}/{status}{rest}" if count > 1 else rest)
        self.write_answer(status, headers=[("Location", location)])

    def scripted(self, entry: dict, path: str):
        if "stall" in entry:
            # Reads nothing more: the client's body backs up in the socket buffers.
            if self.state.control:
                self.record(b"", -1, "")
            time.sleep(float(entry["stall"]))
            return self.drop()
        drop = entry.get("drop")
        if drop == "before_reading":
            if self.state.control:
                self.record(b"", -1, "")
            return self.drop()
        self.read_body()
        time.sleep(float(entry.get("delay", 0)))
        if "raw" in entry or "raw_b64" in entry:
            raw = entry["raw"].encode("utf-8") if "raw" in entry else base64.b64decode(entry["raw_b64"])
            self.wfile.write(raw)
            return self.drop()
        if drop == "before_answer":
            return self.drop()
        if entry.get("redirects"):
            return self.hop(int(entry["redirects"]), int(entry.get("redirect_status", 302)), path,
                            entry.get("redirect_base", ""))
        if "json" in entry:
            body = json.dumps(entry["json"], ensure_ascii=False).encode("utf-8")
        elif "body_b64" in entry:
            body = base64.b64decode(entry["body_b64"])
        else:
            body = entry.get("body", "").encode("utf-8")
        status = int(entry.get("status", 200))
        headers = [tuple(h) for h in entry.get("headers", [])]
        content_type = entry.get("content_type", "application/json; charset=utf-8")
        if drop == "in_headers":
            self.wfile.write(f"HTTP/1.1 {status} X\r\nContent-Type: text/pl".encode())
            return self.drop()
        if drop == "mid_body":
            head = f"HTTP/1.1 {status} X\r\nContent-Length: {len(body)}\r\n\r\n".encode()
            self.wfile.write(head + body[:len(body) // 2])
            return self.drop()
        self.write_answer(status, body, headers, entry.get("reason"), content_type, keep_alive=True)

    def control(self, path: str):
        given = self.headers.get(CONTROL_HEADER, "")
        if not hmac.compare_digest(given.encode(), self.state.control_token.encode()):
            return self.refuse(403, {"error": "control token missing or wrong"})
        body = self.read_body(limit=MAX_CONTROL_BODY, record=False)
        if path == "/_control/script" and self.command == "POST":
            spec = json.loads(body)
            entries = spec.get("answers", [spec]) if isinstance(spec, dict) else spec
            with self.state.lock:
                for e in entries:
                    self.state.script.extend([e] * int(e.get("times", 1)))
            return self.write_json(200, {"queued": len(entries)})
        if path == "/_control/requests" and self.command == "GET":
            return self.write_json(200, {"requests": list(self.state.records)})
        if path == "/_control/receiving" and self.command == "GET":
            with self.state.lock:
                bodies = [dict(p) for p in self.state.receiving.values()]
            return self.write_json(200, {"receiving": bodies})
        if path == "/_control/account" and self.command == "POST":
            spec = json.loads(body)
            email = str(spec["email"]).strip().lower()
            with self.state.lock:
                self.state.accounts[email] = str(spec["password"])
            return self.write_json(200, {})
        # The sessions, to carry over a restart: a service that went down and came back as the
        # same service, whose clients' tokens still hold.
        if path == "/_control/sessions" and self.command == "GET":
            with self.state.lock:
                return self.write_json(200, dict(self.state.tokens))
        if path == "/_control/sessions" and self.command == "POST":
            sessions = json.loads(body)
            with self.state.lock:
                self.state.tokens.update({str(t): str(e) for t, e in sessions.items()})
            return self.write_json(200, {})
        if path == "/_control/reset" and self.command == "POST":
            with self.state.lock:
                self.state.script.clear()
                self.state.records.clear()
            return self.write_json(200, {})
        self.write_json(404, {"error": "unknown control"})

    # -- the service --

    def login(self, body: bytes):
        try:
            creds = json.loads(body)
        except ValueError:
            return self.write_json(400, {"error": "invalid JSON"})
        email = password = None
        if isinstance(creds, dict) and isinstance(creds.get("email"), str) and isinstance(creds.get("password"), str):
            email, password = creds["email"].strip().lower(), creds["password"]
        with self.state.lock:
            expected = self.state.demo_pass if email == DEMO_EMAIL else self.state.accounts.get(email)
        if expected is None or not hmac.compare_digest(password.encode(), expected.encode()):
            return self.write_json(401, {"error": "invalid credentials"}, keep_alive=True)
        token = secrets.token_urlsafe(32)
        with self.state.lock:
            self.state.tokens[token] = email
        self.write_json(200, {"token": token}, keep_alive=True)

    def account(self):
        """The e-mail of the account the request's token belongs to, or None."""
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Bearer "):
            return None
        with self.state.lock:
            return self.state.tokens.get(auth[len("Bearer "):])

    def authorised(self) -> bool:
        return self.account() is not None

    def upload(self):
        # Nothing of an unauthorised or oversized body reaches the disk.
        if not self.authorised():
            if self.state.control:
                self.record(b"", self.content_length(), "")
            return self.refuse(401, {"error": "unauthorized"})
        if self.content_length() > self.state.max_upload:
            if self.state.control:
                self.record(b"", self.content_length(), "")
            return self.refuse(413, {"error": "body too large"})
        data_dir = self.state.data_dir
        with tempfile.TemporaryFile(dir=data_dir) as spool:
            self.read_body(spool)
            kind, params = header_params(self.headers.get("Content-Type", ""))
            if kind != "multipart/form-data" or not params.get("boundary"):
                return self.write_json(415, {"error": "expected multipart/form-data"})
            size = spool.seek(0, os.SEEK_END)
            if size == 0:
                raise BadForm("empty body")
            with mmap.mmap(spool.fileno(), size, access=mmap.ACCESS_READ) as buf:
                fields, file_part = {}, None
                for headers, start, end in parse_multipart(buf, params["boundary"].encode()):
                    _, disp = header_params(headers.get("content-disposition", ""))
                    name = disp.get("name")
                    if name == "file" and "filename" in disp:
                        file_part = (disp["filename"], headers.get("content-type", ""), start, end)
                    elif name:
                        fields[name] = bytes(buf[start:end]).decode("utf-8")
                if file_part is None:
                    raise BadForm("no file part")
                file_name, file_type, start, end = file_part
                meeting_id = secrets.token_hex(16)
                with open_private(data_dir / f"{meeting_id}.wav") as out:
                    offset = start
                    while offset < end:
                        offset += os.copy_file_range(spool.fileno(), out.fileno(), end - offset, offset)
                duration = wav_duration(bytes(buf[start:min(end, start + 4096)]))
        meeting = {
            "id": meeting_id,
            "account": self.account(),
            "title": fields.get("title", ""),
            "source": fields.get("source", ""),
            "file_name": file_name,
            "content_type": file_type,
            "size_bytes": end - start,
            "duration_seconds": duration,
            "status": "processing",
            "created_at": datetime.now(timezone.utc).isoformat(timespec="seconds"),
            "url": f"/app#{meeting_id}",
        }
        with open_private(data_dir / f"{meeting_id}.json") as out:
            out.write(json.dumps(meeting, ensure_ascii=False).encode("utf-8"))
        self.write_json(201, meeting, keep_alive=True)

    def app_page(self):
        rows = []
        for m in self.state.meetings():
            mid = m.get("id", "")
            if not MEETING_ID.match(mid):
                continue
            duration = m.get("duration_seconds")
            length = f"{int(duration // 60)}:{int(duration % 60):02d}" if duration else "?"
            rows.append(
                f'<li id="{mid}"><h2>{html.escape(m.get("title", ""))}</h2>'
                f'<p>{html.escape(m.get("created_at", ""))} · {length} · '
                f'{m.get("size_bytes", 0) / 1e6:.1f} MB · {html.escape(m.get("source", ""))}</p>'
                f'<audio controls preload="none" src="/app/audio/{mid}.wav"></audio></li>')
        page = (
            "<!doctype html><html lang=ru><meta charset=utf-8><title>Talko — мои встречи</title>"
            "<style>body{font:15px system-ui,sans-serif;max-width:44rem;margin:2rem auto;padding:0 1rem}"
            "li{list-style:none;border-bottom:1px solid #ddd;padding:.75rem 0}h2{font-size:1rem;margin:0}"
            "p{color:#666;margin:.25rem 0 .5rem}audio{width:100%}</style>"
            "<h1>Мои встречи</h1>"
            + ("<ul>" + "".join(rows) + "</ul>" if rows else "<p>Пока нет записанных встреч.</p>")
            + "</html>")
        self.write_answer(200, page.encode("utf-8"),
                          headers=[("Content-Security-Policy", "default-src 'self'; style-src 'unsafe-inline'")],
                          content_type="text/html; charset=utf-8")

    def audio(self, name: str):
        mid = name[:-4] if name.endswith(".wav") else ""
        path = self.state.data_dir / f"{mid}.wav"
        if not MEETING_ID.match(mid) or not path.is_file():
            return self.write_json(404, {"error": "not found"})
        size = path.stat().st_size
        start, end, status = 0, size - 1, 200
        m = re.fullmatch(r"bytes=(\d*)-(\d*)", self.headers.get("Range", ""))
        if m and (m.group(1) or m.group(2)):
            if m.group(1):
                start = int(m.group(1))
                end = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
            else:
                start = max(0, size - int(m.group(2)))
            if start > end:
                return self.write_answer(416, headers=[("Content-Range", f"bytes */{size}")])
            status = 206
        headers = [("Content-Type", "audio/wav"), ("Accept-Ranges", "bytes"),
                   ("Content-Length", str(end - start + 1)), ("Connection", "close")]
        if status == 206:
            headers.append(("Content-Range", f"bytes {start}-{end}/{size}"))
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        with open(path, "rb") as f:
            f.seek(start)
            left = end - start + 1
            while left > 0:
                chunk = f.read(min(READ_CHUNK, left))
                if not chunk:
                    break
                self.wfile.write(chunk)
                left -= len(chunk)
        self.close_connection = True


def open_private(path: Path):
    """A new file for writing, readable and writable by its owner only from the start."""
    return os.fdopen(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600),
                     "wb")


def log_to(path: Path) -> None:
    """Sends stdout and stderr to the file at `path`, created (or emptied) readable by its owner
    only before anything is written to it."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    os.fchmod(fd, 0o600)  # an existing file keeps its mode through O_CREAT
    sys.stdout.flush()
    sys.stderr.flush()
    os.dup2(fd, 1)
    os.dup2(fd, 2)
    os.close(fd)


def logs_private() -> bool:
    """Whether what goes to stdout and stderr stays with this user: a terminal or a pipe does; a
    regular file (a log) is made readable by its owner only first."""
    for fd in (1, 2):
        try:
            st = os.fstat(fd)
            if stat.S_ISREG(st.st_mode) and stat.S_IMODE(st.st_mode) & 0o077:
                os.fchmod(fd, stat.S_IMODE(st.st_mode) & 0o700)
        except OSError:
            return False
    return True


def main() -> None:
    p = argparse.ArgumentParser(description="Local Talko-compatible HTTPS service (127.0.0.1 only).")
    p.add_argument("--port", type=int, default=8443, help="0 picks a free port (printed at start)")
    p.add_argument("--cert-dir", type=Path, default=REPO / "build" / "devca",
                   help="CA and localhost certificate; made with tools/make_dev_ca.sh when missing")
    p.add_argument("--data-dir", type=Path, default=REPO / "build" / "dev_service" / "meetings",
                   help="where uploaded meetings are stored")
    p.add_argument("--control", action="store_true", help="enable the /_control/ endpoints for tests")
    p.add_argument("--quiet", action="store_true", help="no request log on stderr")
    p.add_argument("--log", type=Path, help="write stdout and stderr to this file (made readable by the owner only)")
    p.add_argument("--max-connections", type=int, default=MAX_CONNECTIONS,
                   help="connections served at once; more wait in the listen queue")
    p.add_argument("--max-upload-bytes", type=int, default=MAX_UPLOAD_BODY,
                   help="longest upload body accepted; longer ones get 413 unread")
    p.add_argument("--request-timeout", type=float, default=REQUEST_TIMEOUT,
                   help="seconds a request's line and headers, and each 64 KiB of its body, may take")
    a = p.parse_args()

    # Nothing the service makes is for other users: meetings, tokens, logs.
    os.umask(0o077)
    if a.log:
        log_to(a.log)
    ensure_certs(a.cert_dir)
    a.data_dir.mkdir(parents=True, exist_ok=True)
    os.chmod(a.data_dir, 0o700)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(a.cert_dir / "server.pem", a.cert_dir / "server.key")
    ctx.set_alpn_protocols(["h2", "http/1.1"] if a.control else ["http/1.1"])
    state = ServiceState(a.data_dir, demo_password(a.cert_dir), control_token(a.cert_dir) if a.control else None,
                         a.max_upload_bytes)
    server = Server(a.port, ctx, state, a.quiet, a.max_connections, a.request_timeout)
    port = server.server_address[1]
    if logs_private():
        print(f"demo account: {DEMO_EMAIL} / {state.demo_pass}")
    else:
        print(f"demo account: {DEMO_EMAIL} (password in {a.cert_dir / 'demo-account.json'})")
    print(f"meetings are stored in {a.data_dir}")
    print(f"listening on https://localhost:{port}", flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
