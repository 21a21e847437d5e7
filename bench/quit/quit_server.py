#!/usr/bin/env python3
"""The quit experiment's update server: TLS on 127.0.0.1:PORT that keeps its clients busy.

Every connection gets one of these, at random, with its own pace:
  silent     accepts, reads the client's hello and never answers it
  drip       answers the handshake a few bytes at a time (the client sits inside it for
             seconds, part-way through the server's certificate)
  busy       answers the handshake one byte a millisecond, so the client's thread is
             inside the TLS library most of the time, not waiting for the network
  prompt     completes the handshake at once
After a completed handshake the catalog path answers the signed catalog (--catalog), in
--phase download only; in --phase check it is never answered. Any other path answers a
large body dripped at --rate bytes a second, so a download stays under way.

One line per event goes to --log: "accept N MODE", "handshake N", "request N PATH".
"""

import argparse
import os
import random
import socket
import ssl
import threading
import time


def drip(conn, data, chunk, pause):
    for i in range(0, len(data), chunk):
        conn.sendall(data[i:i + chunk])
        time.sleep(pause)


class Connection:
    def __init__(self, args, conn, number, log):
        self.args, self.conn, self.number, self.log = args, conn, number, log
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)

    def note(self, text):
        self.log(f"{text} {self.number}")

    def receive(self):
        got = self.conn.recv(65536)
        if not got:
            raise ConnectionError
        self.incoming.write(got)

    def send(self, chunk=0, pause=0.0):
        data = self.outgoing.read()
        if chunk:
            drip(self.conn, data, chunk, pause)
        else:
            self.conn.sendall(data)

    def handshake(self, chunk, pause):
        while True:
            try:
                self.tls.do_handshake()
                self.send(chunk, pause)
                return
            except ssl.SSLWantReadError:
                self.send(chunk, pause)
                self.receive()

    def request(self):
        text = b""
        while b"\r\n\r\n" not in text:
            try:
                text += self.tls.read(65536)
            except ssl.SSLWantReadError:
                self.receive()
        return text.split(b" ")[1].decode()

    def write(self, data):
        self.tls.write(data)
        self.send()

    def run(self):
        phase = self.args.phase
        is_check = phase == "check"
        mode = random.choice(["silent", "drip", "busy"] if is_check else ["silent", "drip", "busy", "prompt"])
        if not is_check and self.args.catalog_served.is_set() is False:
            mode = "prompt"  # the catalog itself arrives at once in the download phase
        self.log(f"accept {self.number} {mode}")

        if mode == "silent":
            while self.conn.recv(65536):
                pass
            return

        if mode == "drip":
            self.handshake(random.choice([8, 16, 32, 64]), random.uniform(0.02, 0.2))
        elif mode == "busy":
            self.handshake(1, 0.001)
        else:
            self.handshake(0, 0.0)
        self.note("handshake")

        path = self.request()
        self.log(f"request {self.number} {path}")

        if path.startswith("/torvale/catalog.json"):
            if is_check:
                while self.conn.recv(65536):
                    pass
                return
            body = open(self.args.catalog, "rb").read()
            self.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
            self.args.catalog_served.set()
            return

        self.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: %d\r\n\r\n" % self.args.size)
        block = os.urandom(1024)
        sent = 0
        while sent < self.args.size:
            self.write(block)
            sent += len(block)
            time.sleep(len(block) / self.args.rate)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--catalog", required=True)
    parser.add_argument("--phase", choices=["check", "download"], required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--size", type=int, default=200 * 1024 * 1024)
    parser.add_argument("--rate", type=int, default=48 * 1024)
    args = parser.parse_args()
    args.catalog_served = threading.Event()

    lock = threading.Lock()

    def log(text):
        with lock, open(args.log, "a") as f:
            f.write(text + "\n")

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(64)
    log("listening")

    number = 0
    while True:
        conn, _ = listener.accept()
        number += 1

        def serve(conn=conn, number=number):
            try:
                Connection(args, conn, number, log).run()
            except (OSError, ConnectionError, ssl.SSLError):
                pass
            finally:
                conn.close()

        threading.Thread(target=serve, daemon=True).start()


if __name__ == "__main__":
    main()
