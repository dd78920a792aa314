#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of
# seconds, starting from the seed corpus in fuzz/<target>/corpus when there is one.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVALO_FUZZ=ON
cmake --build "$build" -j "$(nproc)"
shopt -s nullglob
targets=("$build"/bin/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets built"
  exit 0
fi
for t in "${targets[@]}"; do
  name=$(basename "$t")
  work="$build/corpus/$name"
  mkdir -p "$work"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  echo "-- $name for ${seconds}s"
  "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/" "$work" "${seeds[@]}" 2>&1 | tail -n 15
  test "${PIPESTATUS[0]}" -eq 0
done
