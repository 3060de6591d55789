"""A CardDAV server without sync-collection, standing in for the servers that only offer
PROPFIND and addressbook-multiget: one book at /book/, its cards the .vcf files of a
folder (ETag: the digest of the file), found from the server's own address only through
/.well-known/carddav (RFC 6764). Prints the port, then one line per request:
"METHOD PATH" and, for a multiget, the number of cards asked for."""
import hashlib, http.server, os, re, socketserver, sys
from xml.sax.saxutils import escape

folder = sys.argv[1]


def cards():
    for name in sorted(os.listdir(folder)):
        if name.endswith(".vcf"):
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            yield "/book/" + name, '"%s"' % hashlib.sha1(data).hexdigest(), data


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, parts):
        body = ('<?xml version="1.0"?><d:multistatus xmlns:d="DAV:" '
                'xmlns:c="urn:ietf:params:xml:ns:carddav">%s</d:multistatus>' % "".join(parts)).encode()
        self.send_response(207)
        self.send_header("Content-Type", "application/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_PROPFIND(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        print("PROPFIND", self.path, flush=True)
        if self.path in ("/.well-known/carddav", "/.well-known/carddav/"):
            self.send_response(301)
            self.send_header("Location", "/book/")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path != "/book/":
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        parts = ['<d:response><d:href>/book/</d:href><d:propstat><d:prop><d:resourcetype>'
                 '<d:collection/><c:addressbook/></d:resourcetype><d:supported-report-set>'
                 '<d:supported-report><d:report><c:addressbook-multiget/></d:report>'
                 '</d:supported-report></d:supported-report-set></d:prop>'
                 '<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>']
        if self.headers.get("Depth") == "1":
            for href, etag, _ in cards():
                parts.append('<d:response><d:href>%s</d:href><d:propstat><d:prop><d:getetag>%s'
                             '</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status>'
                             '</d:propstat></d:response>' % (href, escape(etag)))
        self.answer(parts)

    def do_REPORT(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
        wanted = re.findall(r"<D:href>([^<]*)</D:href>", body)
        print("REPORT", self.path, len(wanted), flush=True)
        parts = []
        for href, etag, data in cards():
            if href in wanted:
                parts.append('<d:response><d:href>%s</d:href><d:propstat><d:prop><d:getetag>%s'
                             '</d:getetag><c:address-data>%s</c:address-data></d:prop>'
                             '<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>'
                             % (href, escape(etag), escape(data.decode())))
        self.answer(parts)

    def log_message(self, *args):
        pass


server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
