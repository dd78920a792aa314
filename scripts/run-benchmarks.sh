#!/usr/bin/env bash
# Runs every benchmark that is built (build/bin/bench_*), printing its figures.
set -euo pipefail
build=${1:-build}
shopt -s nullglob
for b in "$build"/bin/bench_*; do
  echo "== $(basename "$b")"
  "$b"
done
