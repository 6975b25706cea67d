#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer (no window, no benchmarks) and runs
# those of the engine, the framework, the structure repair and the transfer.
# Any report of a data race fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DYM_WITH_QT=OFF -DYM_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
cmake --build build-tsan -j"$(nproc)"
cd build-tsan
# halt_on_error: the first report ends the program with exit code 66, so the
# test (or the test whose child process it was) fails.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --output-on-failure -j"$(nproc)" "$@"
