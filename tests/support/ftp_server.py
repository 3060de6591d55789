#!/usr/bin/python3
"""A local FTP server for the tests (pyftpdlib): users with passwords, one folder, a port the
system chooses (printed as the first line). With --cut every download breaks off after half
of the file with "426 ... transfer aborted", as when the connection drops mid-transfer."""
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--root", required=True)
parser.add_argument("--user", action="append", default=[], help="NAME:PASSWORD (the last colon separates)")
parser.add_argument("--cut", action="store_true")
args = parser.parse_args()


class HalfThenBreak:
    """Half of the data, then a read error: the transfer is aborted."""

    def __init__(self, data):
        self.data = data
        self.sent = False

    def more(self):
        if not self.sent:
            self.sent = True
            return self.data[: len(self.data) // 2]
        raise OSError("connection dropped")


class CuttingHandler(FTPHandler):
    def ftp_RETR(self, file):
        with open(file, "rb") as f:
            data = f.read()
        self.push_dtp_data(HalfThenBreak(data), isproducer=True, cmd="RETR")
        return file


authorizer = DummyAuthorizer()
for account in args.user:
    name, _, password = account.rpartition(":")
    authorizer.add_user(name, password, args.root, perm="elr")
handler = CuttingHandler if args.cut else FTPHandler
handler.authorizer = authorizer
handler.banner = "ringtell test ftp"
logging.basicConfig(stream=sys.stderr, level=logging.INFO)
server = FTPServer(("127.0.0.1", 0), handler)
print(server.address[1], flush=True)
server.serve_forever()
