#!/usr/bin/python3
"""Writes a users table UZIVATEL (the package's 15 fields, code page 1250)
with a second writer, python3-dbf, the digests computed by hashlib.
Usage: make_users.py FOLDER hash|plain
  hash   passwords as MD5 digests in JM_HASH
  plain  passwords of the older form in JM_HESLO, JM_HASH empty
Users: 1 Správce/admin (administrator), 2 Novák/jihlava, 3 Dvořáková/ucetni,
4 Host without a password, 5 Brigádník/leto2013 blocked."""
import hashlib
import os
import sys

import dbf

folder, mode = sys.argv[1], sys.argv[2]
os.makedirs(folder, exist_ok=True)
fields = ('JM_ZRUSEN L; JM_CISLO N(5,0); JM_UZIV C(20); JM_HESLO C(10); JM_HASH C(32); '
        'JM_EMAIL C(40); JM_TEL C(30); ADMIN L; VERZE9 L; FIDAR M; P_FIDAR M; '
        'CERT C(60); CERT_PSW C(10); CERT_NAME C(20); CERT_CONT C(30)')
t = dbf.Table(os.path.join(folder, 'UZIVATEL.DBF'), fields, dbf_type='vfp', codepage='cp1250')
t.open(dbf.READ_WRITE)
users = [(1, 'Správce', 'admin', True, False), (2, 'Novák', 'jihlava', False, False),
         (3, 'Dvořáková', 'ucetni', False, False), (4, 'Host', '', False, False),
         (5, 'Brigádník', 'leto2013', False, True)]
for number, name, password, admin, blocked in users:
    digest = hashlib.md5(password.encode('cp1250')).hexdigest() if password else ''
    plain = password if mode == 'plain' else ''
    t.append((blocked, number, name, plain, '' if mode == 'plain' else digest, '', '', admin, True,
              '', '', '', '', '', ''))
t.close()
