# Reads every record of a table with its memo fields through python3-dbf and
# prints: records, memo fields, memos not empty, a digest of IDs and memos.
import sys, hashlib
import dbf
t = dbf.Table(sys.argv[1])
t.open(dbf.READ_ONLY)
memo = [f for f in t.field_names if chr(t.field_info(f)[0]) == 'M' or t.field_info(f)[0] == 'M']
h = hashlib.sha256()
n = nonempty = 0
for rec in t:
    for f in memo:
        v = rec[f] or ''
        nonempty += bool(v)
        h.update(str(v).encode('utf-8') + b'\0')
    h.update(str(rec[t.field_names[0]]).encode())
    n += 1
print(n, len(memo), nonempty, h.hexdigest())
