#!/bin/sh
# Builds the libFuzzer targets with clang, address and undefined-behaviour
# sanitizers, and runs one target or all of them for a while.
#
#   scripts/fuzz.sh [target|all] [seconds] [extra libFuzzer options...]
#
# Targets: dbf fpt mem expr cdx idx table_index. Working corpora and logs go under
# $FUZZ_WORK (default /tmp/fuzz-work), seeded from fuzz/corpus/<target>/;
# crashes land in $FUZZ_WORK/<target>/artifacts/. Minimise a crash with
#   build-fuzz/bin/<target>_fuzz -minimize_crash=1 -runs=20000 <crash file>
# and keep the result under fuzz/regress/<target>/. At most $FUZZ_JOBS
# targets (default 6) run at once, one core each.
set -eu

src=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-all}
secs=${2:-600}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
build=${FUZZ_BUILD:-$src/build-fuzz}
work=${FUZZ_WORK:-/tmp/fuzz-work}

CC=clang CXX=clang++ cmake -S "$src" -B "$build" -G Ninja -DYM_FUZZ=ON -DYM_BENCH=OFF -DYM_WITH_QT=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer" >/dev/null
cmake --build "$build" --target fuzz_all --parallel 6

if [ "$target" = all ]; then
  targets="dbf fpt mem expr cdx idx table_index"
else
  targets=$target
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

jobs_max=${FUZZ_JOBS:-6}
pids=
running=0
status=0
for t in $targets; do
  if [ "$running" -ge "$jobs_max" ]; then
    first=${pids%% *}
    case $pids in *" "*) pids=${pids#* } ;; *) pids= ;; esac
    wait "$first" || status=1
    running=$((running - 1))
  fi
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  dict=
  [ -f "$src/fuzz/$t.dict" ] && dict="-dict=$src/fuzz/$t.dict"
  echo "fuzzing $t for ${secs}s: log $work/$t/log"
  "$build/bin/${t}_fuzz" "$work/$t/corpus" "$src/fuzz/corpus/$t" $dict \
    -artifact_prefix="$work/$t/artifacts/" -max_total_time="$secs" -timeout=10 \
    -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 "$@" >"$work/$t/log" 2>&1 &
  pids="${pids:+$pids }$!"
  running=$((running + 1))
done
for p in $pids; do
  wait "$p" || status=1
done
for t in $targets; do
  echo "== $t"
  grep -E "^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units|^stat::peak_rss|==ERROR|SUMMARY|deadly signal|Test unit written" "$work/$t/log" | head -20 || true
done
exit $status
