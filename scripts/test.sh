#!/usr/bin/env bash
# Installs what the project needs, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j"$(nproc)"
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
cd ..
# The same tests built with ThreadSanitizer (the long fault and kill sweeps left out:
# they add no thread of their own to what the rest covers).
bash scripts/tsan.sh -E 'fixture_dump|TransferFaults.FaultAtEveryStep|OpravaFaults.KillDuringRebuild|TransferKilled'
