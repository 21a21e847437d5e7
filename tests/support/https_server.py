#!/usr/bin/env python3
"""A loopback HTTPS file server for the updater's tests and benchmarks.

It serves the files below --root on 127.0.0.1 only, prints its port (and the port of a plain
HTTP twin serving the same files, for redirects to plain http) on the first line of its
standard output, and stops by itself when its parent process dies or when it has been
idle for --idle-seconds. Every request is appended to --log as one JSON line (path with
query, and headers), and once it is answered one more line with the number of body bytes
sent, so tests can check what the hub asked for and how much it took.

Query parameters switch on the fault modes the hub has to survive; they can be combined,
and unknown parameters (such as the hub's cache-defeating "t=") are ignored:

  file=NAME     serve the file NAME (below --root) whatever the path says
  status=N      answer status N with a small HTML page instead of the file
  redirect=N    answer 302 to the same address with redirect=N-1, until N is 0
  scheme=http   make those redirects point at the plain HTTP twin
  body=short    send the file without its last byte (Content-Length matches what is sent)
  body=long     send the file with one extra byte
  forever=1     no Content-Length; repeat the file's bytes until the client hangs up
                (bounded by --forever-limit bytes)
  stall=MS      after stallAt bytes (default: half the body, rounded down to 64 KiB)
                pause MS milliseconds, then go on
  stallAt=N     where the stall happens
  delay=MS      pause MS milliseconds before every 64 KiB of body
  drip=N        send the body N bytes a second
  reset=N       after N bytes of body, reset the connection (TCP RST)
  cut=A,B,...   end the connection (without a reset) when the file's byte offset A, B, ...
                is reached inside a body: each offset cuts the one answer that runs across it,
                so a client that asks for the rest from there gets it
  norange=1     ignore Range, as a server without range support does (always 200)
  flip=N        in answers to a Range (206), send the file's byte at offset N inverted, as a
                server or cache that damages what it serves in ranges would
  badRange=W    answer a Range with a Content-Range that lies: W=start says it starts one
                byte later than asked, W=total gives the file one byte more

A range answered without a fault mode keeps its connection open for the next request (as a
CDN does); every other answer closes it. Every file answer carries an ETag (from the file's size and modification time) and a
Last-Modified date. A "Range: bytes=N-" or "bytes=N-M" request is answered 206 with its
Content-Range, or 416 when N is at or past the end of the file; with an If-Range that is
neither the ETag nor the date, the whole file is sent (200), as a changed file would be.
"""

import argparse
import email.utils
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CHUNK = 64 * 1024


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.active = 0
        self.last_activity = time.monotonic()
        self.stopping = threading.Event()
        self.requests = 0
        self.plain_port = 0

    def next_number(self):
        with self.lock:
            self.requests += 1
            return self.requests

    def begin(self):
        with self.lock:
            self.active += 1
            self.last_activity = time.monotonic()

    def end(self):
        with self.lock:
            self.active -= 1
            self.last_activity = time.monotonic()

    def idle_for(self):
        with self.lock:
            return 0.0 if self.active > 0 else time.monotonic() - self.last_activity


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 30  # an idle kept-open connection ends after this many seconds
    server_version = "velt-test-server"

    def log_message(self, *args):
        pass  # the request log file is the record; stderr stays quiet

    def record(self, entry):
        log = self.server.state.args.log
        if not log:
            return
        with self.server.state.lock:
            with open(log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def do_GET(self):
        state = self.server.state
        state.begin()
        number = state.next_number()
        self.sent = 0
        self.keep_alive = False
        try:
            self.record({"n": number, "path": self.path, "headers": dict(self.headers.items()),
                         "scheme": self.server.scheme})
            self.answer()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, socket.timeout, OSError):
            pass
        finally:
            self.close_connection = not self.keep_alive
            self.record({"n": number, "sent": self.sent})
            state.end()

    def answer(self):
        parsed = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parsed.query)

        def option(name, default=None):
            values = query.get(name)
            return values[-1] if values else default

        status = option("status")
        if status is not None:
            self.send_page(int(status), "<html><body>status %s</body></html>" % status)
            return

        redirect = int(option("redirect", "0"))
        if redirect > 0:
            rest = [(k, v) for k, v in urllib.parse.parse_qsl(parsed.query) if k != "redirect"]
            rest.append(("redirect", str(redirect - 1)))
            target = parsed.path + "?" + urllib.parse.urlencode(rest)
            if option("scheme") == "http":
                target = "http://127.0.0.1:%d%s" % (self.server.state.plain_port, target)
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            return

        relative = option("file") or urllib.parse.unquote(parsed.path).lstrip("/")
        root = os.path.realpath(self.server.state.args.root)
        path = os.path.realpath(os.path.join(root, relative))
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            self.send_page(404, "<html><body>not found</body></html>")
            return

        stat = os.stat(path)
        size = stat.st_size
        etag = '"%x-%x"' % (stat.st_mtime_ns, size)
        modified = email.utils.formatdate(stat.st_mtime, usegmt=True)
        body = option("body")
        forever = option("forever") == "1"

        start, end = 0, size - 1
        wanted = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        partial = (wanted is not None and not forever and option("norange") != "1"
                   and (if_range is None or if_range in (etag, modified)))
        if partial:
            span = parse_range(wanted, size)
            if span is None:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()
                return
            start, end = span

        whole = end - start + 1
        length = whole - 1 if body == "short" else whole + 1 if body == "long" else whole
        length = max(length, 0)

        self.send_response(206 if partial else 200)
        if partial:
            lie = option("badRange")
            shown = start + 1 if lie == "start" else start
            total = size + 1 if lie == "total" else size
            self.send_header("Content-Range", "bytes %d-%d/%d" % (shown, end, total))
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", modified)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Type", content_type(path))
        # A range answered whole keeps its connection for the client's next request, as a
        # CDN does; every other answer, and every fault, ends it.
        faults = ("cut", "reset", "stall", "drip", "forever", "body", "badRange", "norange", "status", "redirect")
        self.keep_alive = partial and not any(option(name) is not None for name in faults)
        if not forever:
            self.send_header("Content-Length", str(length))
        if not self.keep_alive:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()

        stall_ms = int(option("stall", "0"))
        stall_at = int(option("stallAt", str((length // 2) // CHUNK * CHUNK)))
        delay_ms = int(option("delay", "0"))
        reset_at = option("reset")
        reset_at = int(reset_at) if reset_at is not None else None
        drip = int(option("drip", "0"))
        limit = self.server.state.args.forever_limit if forever else length

        # The first cut offset strictly inside this answer's span of the file.
        cuts = sorted(int(c) for c in option("cut", "").split(",") if c.strip())
        inside = [c - start for c in cuts if start < c < start + limit]
        if inside:
            limit = inside[0]

        flip = option("flip")
        flip_at = int(flip) - start if flip is not None and partial else None

        self.send_body(path, size, start, limit, forever, stall_ms, stall_at, delay_ms, reset_at, drip, flip_at)
        if inside:
            self.cut()

    def cut(self):
        # Sent bytes stay readable after a FIN (a reset would discard them): the client sees
        # the body end before the length the answer announced.
        self.wfile.flush()
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def send_body(self, path, size, start, limit, forever, stall_ms, stall_at, delay_ms, reset_at, drip, flip_at=None):
        quick = stall_ms <= 0 and delay_ms <= 0 and reset_at is None and drip <= 0
        block = 1024 * 1024 if quick else CHUNK
        if drip > 0:
            # A few bytes ten times a second, each piece on the wire at once.
            block = max(1, drip // 10)
        stopping = self.server.state.stopping
        stalled = stall_ms <= 0
        sent = 0
        for piece in body_pieces(path, size, start, limit, forever, block, flip_at):
            if delay_ms > 0:
                time.sleep(delay_ms / 1000.0)
            if drip > 0:
                time.sleep(len(piece) / drip)
            view = memoryview(piece)
            while len(view) > 0:
                if stopping.is_set():
                    return
                if not stalled and sent >= stall_at:
                    time.sleep(stall_ms / 1000.0)
                    stalled = True
                if reset_at is not None and sent >= reset_at:
                    self.reset()
                    return
                n = len(view)
                if not stalled:
                    n = min(n, stall_at - sent)
                if reset_at is not None:
                    n = min(n, reset_at - sent)
                self.wfile.write(view[:n])
                if drip > 0:
                    self.wfile.flush()
                sent += n
                self.sent = sent
                view = view[n:]
        if reset_at is not None and sent >= reset_at:
            self.reset()

    def reset(self):
        # A moment first, so the client has read what was sent: a reset discards whatever
        # is still unread in the client's buffer, and the point is to cut the body, not the
        # whole response. SO_LINGER with a zero time makes close() send RST, not a clean FIN.
        time.sleep(0.2)
        raw = self.connection
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        try:
            fd = raw.detach() if hasattr(raw, "detach") else raw.fileno()
            os.close(fd)
        except OSError:
            pass

    def send_page(self, code, text):
        data = text.encode("utf-8")
        self.send_response(code)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)


def parse_range(text, size):
    """(first, last) of "bytes=N-" or "bytes=N-M" within a file of size bytes, or None when
    the range does not start inside the file (416). Anything unreadable asks for it all."""
    if not text.startswith("bytes=") or "," in text:
        return 0, size - 1
    first, _, last = text[len("bytes="):].partition("-")
    if not first.strip().isdigit():
        return 0, size - 1
    first = int(first)
    if first >= size:
        return None
    last = int(last) if last.strip().isdigit() else size - 1
    return first, min(last, size - 1)


def body_pieces(path, size, start, limit, forever, block, flip_at=None):
    """The body's bytes in pieces of at most block bytes: the file from start, cut at limit;
    past the file's end either the file again (forever) or filler bytes (body=long); the
    byte flip_at bytes into the body inverted when it is given."""
    sent = 0
    with open(path, "rb") as f:
        f.seek(start)
        while sent < limit:
            piece = f.read(min(block, limit - sent))
            if not piece:
                if forever and size > 0:
                    f.seek(0)
                    continue
                piece = b"x" * min(block, limit - sent)
            if flip_at is not None and sent <= flip_at < sent + len(piece):
                piece = bytearray(piece)
                piece[flip_at - sent] ^= 0xFF
            sent += len(piece)
            yield piece


def content_type(path):
    if path.endswith(".json"):
        return "application/json"
    if path.endswith(".html"):
        return "text/html; charset=utf-8"
    return "application/octet-stream"


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    scheme = "https"

    def __init__(self, state, context):
        self.state = state
        self.context = context
        super().__init__(("127.0.0.1", 0), Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake happens on the request's own thread, so a client that connects
        # and says nothing cannot hold up the others.
        request.settimeout(30)
        # Each piece goes out as it is written, as a web server does on a kept-open
        # connection: otherwise the tail of every answer waits for the client's delayed
        # acknowledgement (40 ms) and a series of ranges pays that wait each time.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def shutdown_request(self, request):
        try:
            request.close()
        except OSError:
            pass


class PlainServer(ThreadingHTTPServer):
    """The same files over plain HTTP, where redirects with scheme=http lead."""
    daemon_threads = True
    allow_reuse_address = True
    scheme = "http"

    def __init__(self, state):
        self.state = state
        super().__init__(("127.0.0.1", 0), Handler)


def watch(server, state, parent):
    while not state.stopping.is_set():
        time.sleep(0.2)
        if os.getppid() != parent:
            break
        if state.idle_for() > state.args.idle_seconds:
            break
    state.stopping.set()
    server.shutdown()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", default="")
    parser.add_argument("--idle-seconds", type=float, default=120.0)
    parser.add_argument("--forever-limit", type=int, default=256 * 1024 * 1024)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)

    state = State(args)
    server = Server(state, context)
    plain = PlainServer(state)
    state.plain_port = plain.server_address[1]
    print(server.server_address[1], state.plain_port, flush=True)

    threading.Thread(target=plain.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    threading.Thread(target=watch, args=(server, state, os.getppid()), daemon=True).start()
    server.serve_forever(poll_interval=0.1)
    plain.shutdown()
    server.server_close()
    plain.server_close()


if __name__ == "__main__":
    sys.exit(main())
