#!/usr/bin/env python3
"""A time-stamp authority and HTTP proxy for tests, on 127.0.0.1 (on ::1
with --ipv6).

    tsaserver.py --config tsa.cnf [--fault NAME] [--tls CERT KEY]
                 [--record FILE] [--timeout SECONDS] [--ipv6]
    tsaserver.py --proxy [--record FILE] [--timeout SECONDS] [--ipv6]

It listens on a port the system chooses, prints that port on a line of its
own and serves until it is killed or its time limit (default 120 s) ends.

TSA: each POST is answered with `openssl ts -reply` over the request's body
(the TSA configuration given, its serial file locked through the ".lock"
file beside it, as the crypto library's tests do) as "HTTP/1.0 200 OK" with
"Content-Type: application/timestamp-reply" and a Content-Length, then the
connection is closed.  --tls serves HTTPS with that certificate and key.

Faults (--fault) break one rule of the reply:
    status-500      "HTTP/1.0 500 Internal error" with a text body
    type-other      Content-Type text/plain
    type-none       no Content-Type
    type-upper      the content type in capitals (still correct)
    no-length       no Content-Length: the body ends with the connection
    length-1000001  Content-Length 1000001
    length-1000000  Content-Length 1000000, the reply padded with zeros
    length-minus-1  Content-Length -1
    short-body      Content-Length 10 more than the body sent
    bare-lf         header lines ended by LF alone (still correct)
    cr-without-lf   a CR inside the status line not followed by LF
    endless-header  the status line, then a header line every 10 ms, never
                    the end of the header
    huge-header     the status line and 100 KiB of header lines at once,
                    then nothing more until the client goes
A request whose path holds "/fault/NAME" gets that fault instead.

Proxy: "CONNECT host:port" is answered with
"HTTP/1.0 200 Connection established\\r\\n\\r\\n" in one write and the bytes are
relayed both ways; a request with an absolute URL is sent unchanged to the
URL's host and port and the answer relayed back.

--record appends the raw bytes of every request received (for the proxy,
what its client sent before the tunnel opened) to FILE.
"""

import argparse
import fcntl
import os
import re
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time

REPLY_TYPE = b"application/timestamp-reply"
ESTABLISHED = b"HTTP/1.0 200 Connection established\r\n\r\n"
record_lock = threading.Lock()


def read_request(conn):
    """The raw header (up to its empty line) and the body it announces."""
    data = b""
    while True:
        end = data.find(b"\r\n\r\n")
        if end >= 0:
            end += 4
            break
        end = data.find(b"\n\n")
        if end >= 0:
            end += 2
            break
        chunk = conn.recv(65536)
        if not chunk:
            return data, b""
        data += chunk
    header, body = data[:end], data[end:]
    match = re.search(rb"(?im)^content-length:\s*(\d+)", header)
    length = int(match.group(1)) if match else 0
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return header, body


def record(path, raw):
    if path:
        with record_lock, open(path, "ab") as f:
            f.write(raw)


def time_stamp(config, query):
    """The DER reply of `openssl ts -reply` to the query."""
    lock = re.sub(r"\.cnf$", "", config) + ".lock"
    with tempfile.TemporaryDirectory() as work:
        q = os.path.join(work, "q.tsq")
        r = os.path.join(work, "r.tsr")
        with open(q, "wb") as f:
            f.write(query)
        with open(lock, "a") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            subprocess.run(["openssl", "ts", "-reply", "-queryfile", q, "-config", config, "-out", r],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(r, "rb") as f:
            return f.read()


def answer(fault, body):
    """The bytes of the reply to send, with the fault applied."""
    status = b"HTTP/1.0 200 OK"
    fields = [b"Content-Type: " + REPLY_TYPE, b"Content-Length: %d" % len(body)]
    if fault == "status-500":
        status = b"HTTP/1.0 500 Internal error"
        body = b"the authority is out of order"
        fields = [b"Content-Type: text/plain", b"Content-Length: %d" % len(body)]
    elif fault == "type-other":
        fields[0] = b"Content-Type: text/plain"
    elif fault == "type-none":
        del fields[0]
    elif fault == "type-upper":
        fields[0] = b"Content-Type: " + REPLY_TYPE.upper()
    elif fault == "no-length":
        del fields[1]
    elif fault == "length-1000001":
        fields[1] = b"Content-Length: 1000001"
    elif fault == "length-1000000":
        body = body + bytes(1000000 - len(body))
        fields[1] = b"Content-Length: 1000000"
    elif fault == "length-minus-1":
        fields[1] = b"Content-Length: -1"
    elif fault == "short-body":
        fields[1] = b"Content-Length: %d" % (len(body) + 10)
    elif fault == "cr-without-lf":
        status = b"HTTP/1.0 200\rOK"
    end = b"\n" if fault == "bare-lf" else b"\r\n"
    return b"".join(line + end for line in [status] + fields) + end + body


def send_all(conn, data):
    try:
        conn.sendall(data)
    except OSError:
        pass  # the client may stop reading at a fault


def hold(conn, fault):
    """A reply whose header never ends: trickled forever, or one burst."""
    try:
        conn.sendall(b"HTTP/1.0 200 OK\r\n")
        if fault == "huge-header":
            conn.sendall(b"X-Filler: %s\r\n" % (b"f" * 1000) * 100)
            conn.recv(1)
            return
        while True:
            conn.sendall(b"X-Filler: more to come\r\n")
            time.sleep(0.01)
    except OSError:
        pass  # the client gave up


class Authority(socketserver.BaseRequestHandler):
    def handle(self):
        header, body = read_request(self.request)
        record(self.server.options.record, header + body)
        if not header:
            return
        fault = self.server.options.fault
        chosen = re.match(rb"\S+ \S*/fault/([a-z0-9-]+)", header)
        if chosen:
            fault = chosen.group(1).decode()
        if fault in ("endless-header", "huge-header"):
            hold(self.request, fault)
            return
        reply = time_stamp(self.server.options.config, body) if fault != "status-500" else b""
        send_all(self.request, answer(fault, reply))


def relay(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    for conn in (source, target):
        try:
            conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def split_authority(authority):
    host, _, port = authority.rpartition(b":")
    return host.strip(b"[]").decode(), int(port)


class Proxy(socketserver.BaseRequestHandler):
    def handle(self):
        header, body = read_request(self.request)
        record(self.server.options.record, header + body)
        line = header.split(b"\r\n", 1)[0].split(b" ")
        if len(line) < 3:
            return
        if line[0] == b"CONNECT":
            upstream = socket.create_connection(split_authority(line[1]))
            self.request.sendall(ESTABLISHED)
            back = threading.Thread(target=relay, args=(upstream, self.request))
            back.start()
            relay(self.request, upstream)
            back.join()
        else:
            match = re.match(rb"(?i)http://([^/]+)", line[1])
            if not match:
                send_all(self.request, b"HTTP/1.0 400 Bad request\r\n\r\n")
                return
            upstream = socket.create_connection(split_authority(match.group(1)))
            upstream.sendall(header + body)
            relay(upstream, self.request)
        upstream.close()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True

    def __init__(self, options, handler):
        self.options = options
        self.context = None
        if options.tls:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(options.tls[0], options.tls[1])
        if options.ipv6:
            self.address_family = socket.AF_INET6
        super().__init__(("::1" if options.ipv6 else "127.0.0.1", 0), handler)

    def get_request(self):
        conn, address = super().get_request()
        if self.context:
            # The handshake runs in the handler's thread, on the first read.
            conn = self.context.wrap_socket(conn, server_side=True, do_handshake_on_connect=False)
        return conn, address

    def handle_error(self, request, client_address):
        pass  # a client that goes away early is no failure of the server


def main():
    parser = argparse.ArgumentParser(description="time-stamp authority and proxy for tests")
    parser.add_argument("--config", help="TSA configuration for openssl ts -reply")
    parser.add_argument("--fault", default="none")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--proxy", action="store_true")
    parser.add_argument("--record")
    parser.add_argument("--ipv6", action="store_true", help="listen on ::1 instead of 127.0.0.1")
    parser.add_argument("--timeout", type=int, default=120)
    options = parser.parse_args()
    if not options.proxy and not options.config:
        parser.error("a TSA needs --config")
    signal.signal(signal.SIGALRM, lambda *_: os._exit(0))
    signal.alarm(options.timeout)
    server = Server(options, Proxy if options.proxy else Authority)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
