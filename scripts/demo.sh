#!/usr/bin/env bash
# Installs what the project needs, builds, writes a demo installation under
# DIR (default /tmp/ymdemo), runs the whole transfer unattended in its new
# year and prints the report.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-/tmp/ymdemo}"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j"$(nproc)"
rm -rf "$dir"
build/bin/yearmove demo "$dir" --force
build/bin/yearmove --batch --drive C="$dir" -C "$dir/qb_soft/jx2015"
