#!/usr/bin/env python3
"""Compares a message the test SMTP server received (its JSON) with what was
sent: check_mail.py JSON FROM TO CC SUBJECT BODY_FILE [ATTACHMENT...].
Prints OK, or each difference on a line of its own."""
import base64, json, os, sys

got = json.load(open(sys.argv[1], encoding="utf-8"))
frm, to, cc, subject, body_file = sys.argv[2:7]
atts = sys.argv[7:]
bad = []
def eq(what, a, b):
    if a != b:
        bad.append("%s: %r != %r" % (what, a, b))
eq("from", got["from"], frm)
eq("to", got["to"], to)
eq("cc", got["cc"], cc)
eq("subject", got["subject"], subject)
eq("rcpt", sorted(got["rcpt_tos"]), sorted([a for a in (to, cc) if a]))
eq("body", got["body"], open(body_file, encoding="utf-8").read())
eq("attachment count", len(got["attachments"]), len(atts))
for g, path in zip(got["attachments"], atts):
    eq("attachment name", g["name"], os.path.basename(path))
    eq("attachment bytes of " + path, base64.b64decode(g["data"]), open(path, "rb").read())
print("\n".join(bad) if bad else "OK")
