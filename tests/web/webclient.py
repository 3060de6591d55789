"""A small client of the daemon's web page for the tests: HTTP requests with a session
cookie and the CSRF token, and a WebSocket reader (standard library only)."""
import base64
import http.client
import json
import os
import socket
import ssl
import struct


class Page:
    """One browser-like client: keeps the session cookie and the CSRF token."""

    def __init__(self, port, host="127.0.0.1", source="127.0.0.1", tls=False):
        self.port, self.host, self.source, self.tls = port, host, source, tls
        self.cookie = None
        self.csrf = None

    def connection(self):
        if self.tls:
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            return http.client.HTTPSConnection(self.host, self.port, timeout=30,
                                               source_address=(self.source, 0), context=context)
        return http.client.HTTPConnection(self.host, self.port, timeout=30,
                                          source_address=(self.source, 0))

    def request(self, method, path, body=None, headers=None, csrf=True, raw=False):
        """(status, headers, body): the body as JSON unless raw or not JSON."""
        h = dict(headers or {})
        if self.cookie and "Cookie" not in h:
            h["Cookie"] = self.cookie
        if csrf and self.csrf and method not in ("GET", "HEAD") and "X-CSRF-Token" not in h:
            h["X-CSRF-Token"] = self.csrf
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            h.setdefault("Content-Type", "application/json")
        c = self.connection()
        try:
            c.request(method, path, body=body, headers=h)
            r = c.getresponse()
            data = r.read()
            got = {k.lower(): v for k, v in r.getheaders()}
            if "set-cookie" in got and got["set-cookie"].startswith("ringtell_session="):
                value = got["set-cookie"].split(";")[0]
                self.cookie = None if value == "ringtell_session=" else value
            if not raw and got.get("content-type", "").startswith("application/json"):
                data = json.loads(data)
            return r.status, got, data
        finally:
            c.close()

    def session(self):
        status, _, info = self.request("GET", "/api/session")
        if status == 200 and info.get("csrf"):
            self.csrf = info["csrf"]
        return status, info

    def login(self, password):
        status, headers, info = self.request("POST", "/api/login", {"password": password},
                                             csrf=False)
        if status == 200:
            self.csrf = info["csrf"]
        return status, headers, info


class WebSocket:
    """Opens /api/events; status is the HTTP status of the upgrade (101 when it worked)."""

    def __init__(self, port, cookie=None, origin=None, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        lines = ["GET /api/events HTTP/1.1", "Host: %s:%d" % (host, port),
                 "Upgrade: websocket", "Connection: Upgrade",
                 "Sec-WebSocket-Key: " + key, "Sec-WebSocket-Version: 13"]
        if cookie:
            lines.append("Cookie: " + cookie)
        if origin:
            lines.append("Origin: " + origin)
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                break
            head += chunk
        self.status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/1.1 ") else 0
        self.buffer = b""

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def message(self, timeout=30):
        """The next text message as JSON."""
        self.sock.settimeout(timeout)
        while True:
            b0, b1 = self._read(2)
            length = b1 & 0x7F
            if length == 126:
                length = struct.unpack("!H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self._read(8))[0]
            payload = self._read(length)
            if b0 & 0x0F == 1:
                return json.loads(payload)
            if b0 & 0x0F == 8:
                raise EOFError("closed by the server")

    def close(self):
        self.sock.close()


def first_bytes(sock, n):
    """The first n bytes sock receives, fewer when it is closed first: a status line may
    come in more than one piece."""
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def bitmap(width, height, pixel=(0, 0, 255), trailer=b""):
    """A 24-bit bottom-up bitmap of one colour (r, g, b), with bytes appended after it."""
    row = bytes((pixel[2], pixel[1], pixel[0])) * width
    row += b"\0" * ((4 - len(row) % 4) % 4)
    pixels = row * height
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels + trailer
