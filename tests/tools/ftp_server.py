#!/usr/bin/env python3
"""An FTP server for the tests on 127.0.0.1 and a free port, serving ROOT to
one user (read, write, delete). With --cert/--key it is explicit FTPS and
requires TLS on both channels. With --evil its name listings add names that
point outside a folder. Writes the port to PORT_FILE once it listens."""
import argparse, logging, os, signal, sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

ap = argparse.ArgumentParser()
ap.add_argument("port_file")
ap.add_argument("root")
ap.add_argument("--user", required=True)
ap.add_argument("--password", required=True)
ap.add_argument("--cert")
ap.add_argument("--key")
ap.add_argument("--evil", action="store_true")
a = ap.parse_args()
logging.basicConfig(level=logging.WARNING)

base = FTPHandler
if a.cert:
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
    base = TLS_FTPHandler

    class DTP(TLS_DTPHandler):
        # A client may start the data channel's handshake before it sends
        # the transfer command; the stock handler closes such a channel.
        def readable(self):
            if self._ssl_accepting:
                return True
            return super().readable()

EVIL = ["../evil", "..\\evil2", "C:\\x", "sub/x", "/etc/ymtest", "tab\tname"]


class Handler(base):
    def ftp_NLST(self, path):
        if not a.evil:
            return super().ftp_NLST(path)
        names = sorted(os.listdir(path)) + EVIL
        self.push_dtp_data("".join(n + "\r\n" for n in names).encode("utf8"), cmd="NLST")
        return path


auth = DummyAuthorizer()
auth.add_user(a.user, a.password, a.root, perm="elradfmwMT")
Handler.authorizer = auth
Handler.passive_ports = None
if a.cert:
    Handler.certfile = a.cert
    Handler.keyfile = a.key
    Handler.tls_control_required = True
    Handler.tls_data_required = True
    Handler.dtp_handler = DTP
server = FTPServer(("127.0.0.1", 0), Handler)
port = server.socket.getsockname()[1]
with open(a.port_file + ".tmp", "w") as f:
    f.write(str(port))
os.replace(a.port_file + ".tmp", a.port_file)
signal.signal(signal.SIGTERM, lambda *_: server.close_all() or sys.exit(0))
server.serve_forever()
