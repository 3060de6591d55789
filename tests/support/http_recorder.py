#!/usr/bin/python3
"""A local HTTP server standing in for a web service in the tests: it prints its port as the
first line and records every request as one JSON line in LOG (method, path, headers, body),
once when it arrives ("received") and once when it has been answered ("answered", with the
status). Each --answer PREFIX=S1,S2,... answers the requests whose path starts with PREFIX
with those statuses in the order they arrive (the last one from then on); others get 200. --hold PREFIX=FILE
keeps the first such request unanswered until FILE exists, as a server that hangs. --tls
CERT KEY serves HTTPS."""
import argparse
import base64
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

parser = argparse.ArgumentParser()
parser.add_argument("log")
parser.add_argument("--answer", action="append", default=[])
parser.add_argument("--hold", action="append", default=[])
parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="serve HTTPS")
args = parser.parse_args()

answers = [(p, [int(s) for s in v.split(",")]) for p, v in (a.split("=", 1) for a in args.answer)]
holds = [tuple(h.split("=", 1)) for h in args.hold]
lock = threading.Lock()
counts = {}
held = set()
serial = [0]


def record(entry):
    with lock:
        with open(args.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=True) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with lock:
            serial[0] += 1
            n = serial[0]
        entry = {
            "n": n,
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
            "body_b64": base64.b64encode(body).decode(),
        }
        record(dict(entry, event="received"))
        status = 200
        for prefix, statuses in answers:
            if self.path.startswith(prefix):
                with lock:
                    i = counts.get(prefix, 0)
                    counts[prefix] = i + 1
                status = statuses[min(i, len(statuses) - 1)]
                break
        for prefix, gate in holds:
            if self.path.startswith(prefix):
                with lock:
                    first = prefix not in held
                    held.add(prefix)
                while first and not os.path.exists(gate):
                    time.sleep(0.05)
        reply = b'{"ok":true}'
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
        record({"n": n, "event": "answered", "status": status, "path": self.path})

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if args.tls:
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(*args.tls)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
