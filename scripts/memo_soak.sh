#!/usr/bin/env bash
# Soak check of memo files on the large demo (by hand; minutes):
#  - RUNS_REPAIR times: OPISY of the new year with a changed structure,
#    `yearmove repair`, every memo compared with those before;
#  - RUNS_AGAIN times: one more transfer over the carried new year, OPISY.fpt
#    read whole by a second engine (python3-dbf) and by ours.
# usage: scripts/memo_soak.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${1:-build}/bin/yearmove"
work="${2:-/tmp/ym_memo_soak}"
runs_repair="${RUNS_REPAIR:-20}"
runs_again="${RUNS_AGAIN:-10}"
py=/usr/bin/python3
rm -rf "$work"
"$bin" demo "$work" --large >/dev/null
new="$work/qb_soft/jx2015"
"$bin" --batch --drive C="$work" -C "$new" >/dev/null
data="$new/DATA"
digest() { "$py" scripts/memo_digest.py "$1"; }
ref=$(digest "$data/OPISY.dbf")
echo "after the transfer: $ref"
keep="$work/opisy_keep"
mkdir -p "$keep"
cp "$data"/OPISY.* "$keep/"
fail=0
for i in $(seq 1 "$runs_repair"); do
  cp "$keep"/OPISY.* "$data/"
  # OZAL from N to C of the same width: the layout stays, the structure differs.
  "$py" - "$data/OPISY.dbf" <<'PY'
import sys
p = sys.argv[1]
with open(p, 'r+b') as f:
    h = f.read(32 + 32 * 255)
    for i in range(255):
        d = 32 + 32 * i
        if h[d] == 0x0D: break
        if h[d:d + 11].rstrip(b'\0') == b'OZAL':
            f.seek(d + 11); f.write(b'C'); break
    else:
        sys.exit('no field OZAL')
PY
  (cd "$new" && "$bin" --drive C="$work" repair >/dev/null 2>&1) || true
  got=$(digest "$data/OPISY.dbf" 2>&1) || true
  if [ "$got" = "$ref" ]; then echo "repair $i: memos equal"; else echo "repair $i: DIFFERS: $got"; fail=1; fi
done
for i in $(seq 1 "$runs_again"); do
  rc=0
  "$bin" --batch --again --drive C="$work" -C "$new" >"$work/again.out" 2>&1 || rc=$?
  if [ "$rc" = 2 ]; then rc=0; "$bin" --batch --drive C="$work" -C "$new" >"$work/again.out" 2>&1 || rc=$?; fi
  if got=$(digest "$data/OPISY.dbf" 2>&1) && "$bin" dump "$data/OPISY.dbf" --all >/dev/null 2>"$work/dump.err"; then
    echo "transfer again $i (exit $rc): OPISY.fpt consistent ($got)"
  else
    echo "transfer again $i (exit $rc): OPISY.fpt DAMAGED: $got $(tail -2 "$work/dump.err")"; fail=1
  fi
done
exit $fail
