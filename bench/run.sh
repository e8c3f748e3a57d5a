#!/usr/bin/env bash
# Builds the benchmark in Release and reports, in one run on this machine:
# the time per generation against the literal form and the generator floor,
# and the peak resident memory of a full run at a maximum population size of
# 10^5 with 1100 loci and a perturbation experiment.
# Usage: bash bench/run.sh [--quick]   (--quick skips the literal form at 10^5)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
if ! command -v /usr/bin/time >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends time >/dev/null
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target generation_bench tidewheel -j "$(nproc)" >/dev/null

./build-bench/generation_bench "$@"

workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
(cd "$workdir" && /usr/bin/time -v "$OLDPWD/build-bench/tidewheel" "$OLDPWD/bench/large_run.txt" \
  >/dev/null 2>time.txt)
peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$workdir/time.txt")
elapsed=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$workdir/time.txt")
echo "Full run (bench/large_run.txt, maxpopsize 10^5, 1100 loci, one perturbation run):" \
  "peak resident memory $((peak_kb / 1024)) MiB, wall clock $elapsed"
