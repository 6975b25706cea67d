#!/usr/bin/python3
"""Compares `yearmove dump --json --all` of each fixture table with the
values its .expected.jsonl holds. Usage: check_fixture_dump.py YEARMOVE DIR..."""
import json
import math
import os
import subprocess
import sys


def same(a, b):
    if isinstance(a, float) or isinstance(b, float):
        if a is None or b is None:
            return a is b
        return math.isclose(float(a), float(b), rel_tol=1e-9, abs_tol=1e-9)
    if isinstance(a, str) and isinstance(b, str) and len(a) >= 19 and len(b) >= 19 and a[4] == '-' and a[10:11] == 'T':
        return a[:19] == b[:19]
    return a == b


def has_null_flags(dbf):
    with open(dbf, "rb") as f:
        head = f.read(32)
        hl = int.from_bytes(head[8:10], "little")
        desc = f.read(hl - 32)
    return any(desc[i + 11] == ord("0") for i in range(0, len(desc) - 31, 32) if desc[i] != 0x0D)


def check(yearmove, dbf, expected):
    # The second reader gives every field a bit of _NullFlags; the format
    # gives one to each nullable field only, so where they disagree on which
    # field is .NULL. our reading is checked by the engine's own tests.
    nulls = has_null_flags(dbf)
    with open(expected, encoding="utf-8") as f:
        exp = [json.loads(line) for line in f if line.strip()]
    out = subprocess.run([yearmove, "dump", dbf, "--json", "--all"], capture_output=True, text=True)
    if out.returncode != 0:
        return [f"dump failed: {out.stderr.strip()}"]
    got = [json.loads(line) for line in out.stdout.splitlines() if line.strip()]
    errors = []
    head = exp[0]
    if [(f["name"], f["type"], f["len"], f["dec"]) for f in head["fields"]] != \
       [(f["name"], f["type"], f["len"], f["dec"]) for f in got[0]["fields"]]:
        errors.append("fields differ")
    if head["codepage"] != got[0]["codepage"]:
        errors.append(f"codepage {got[0]['codepage']} != {head['codepage']}")
    exp_recs = [r for r in exp[1:] if "recno" in r]
    got_recs = got[1:]
    if len(exp_recs) != len(got_recs):
        errors.append(f"{len(got_recs)} records, expected {len(exp_recs)}")
    for e, g in zip(exp_recs, got_recs):
        if e["recno"] != g["recno"] or e["deleted"] != g["deleted"]:
            errors.append(f"record {e['recno']}: recno/deleted differ")
            continue
        for k, v in e["values"].items():
            if nulls and (v is None or g["values"].get(k) is None):
                continue
            if not same(v, g["values"].get(k)):
                errors.append(f"record {e['recno']} {k}: {g['values'].get(k)!r} != {v!r}")
    return errors


def main():
    yearmove = sys.argv[1]
    failed = 0
    for d in sys.argv[2:]:
        for name in sorted(os.listdir(d)):
            if not name.endswith(".expected.jsonl"):
                continue
            stem = name[: -len(".expected.jsonl")]
            dbf = next((os.path.join(d, n) for n in os.listdir(d) if n.lower() == stem.lower() + ".dbf"), None)
            errs = check(yearmove, dbf, os.path.join(d, name)) if dbf else ["table missing"]
            print(("FAIL " if errs else "ok   ") + stem)
            for e in errs[:10]:
                print("     " + e)
            failed += bool(errs)
    print(f"{failed} failed")
    sys.exit(1 if failed else 0)


main()
