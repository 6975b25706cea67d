#!/usr/bin/env python3
"""An SMTP server for the tests on 127.0.0.1 and a free port.

Writes the port to PORT_FILE once it listens, and for each message a JSON
file N.json in OUT_DIR: envelope sender and recipients, and the message as
Python's email module parses it (headers, body, attachments in base64).
"""
import argparse, base64, email, email.policy, json, os, signal, ssl, sys, threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

ap = argparse.ArgumentParser()
ap.add_argument("port_file")
ap.add_argument("out_dir")
ap.add_argument("--tls", choices=["none", "starttls", "implicit"], default="none")
ap.add_argument("--cert")
ap.add_argument("--key")
ap.add_argument("--user")
ap.add_argument("--password")
a = ap.parse_args()

count = [0]


class Handler:
    async def handle_DATA(self, server, session, envelope):
        msg = email.message_from_bytes(envelope.content, policy=email.policy.default)
        body = msg.get_body(preferencelist=("plain",))
        out = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "from": str(msg.get("From", "")),
            "to": str(msg.get("To", "")),
            "cc": str(msg.get("Cc", "")),
            "subject": str(msg.get("Subject", "")),
            "body": body.get_content() if body is not None else "",
            "attachments": [
                {"name": p.get_filename(), "data": base64.b64encode(p.get_payload(decode=True)).decode()}
                for p in msg.iter_attachments()
            ],
        }
        count[0] += 1
        path = os.path.join(a.out_dir, "%d.json" % count[0])
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(out, f, ensure_ascii=False)
        os.replace(path + ".tmp", path)
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login.decode() == a.user and \
        auth_data.password.decode() == a.password
    return AuthResult(success=ok, handled=False)


ctx = None
if a.tls != "none":
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(a.cert, a.key)

kw = {}
if a.user:
    kw.update(authenticator=authenticator, auth_require_tls=a.tls == "starttls", auth_required=True)
if a.tls == "starttls":
    kw.update(tls_context=ctx, require_starttls=True)
elif a.tls == "implicit":
    kw.update(ssl_context=ctx)

# A free port the system picks.
import socket
probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
c = Controller(Handler(), hostname="127.0.0.1", port=port, **kw)
c.start()
with open(a.port_file + ".tmp", "w") as f:
    f.write(str(port))
os.replace(a.port_file + ".tmp", a.port_file)
done = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: done.set())
done.wait()
c.stop()
