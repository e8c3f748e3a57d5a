#!/usr/bin/env bash
# Builds the benchmarks in Release and reports, in one run on this machine:
# the time per generation against the literal form and the generator floor;
# whole runs of the two workloads of 100 one-locus traits (bench/few_loci_*.txt)
# against the generator floor of the outputs each consumed; and the peak
# resident memory of a full run at a maximum population size of 10^5 with 1100
# loci and a perturbation experiment.
# Usage: bash bench/run.sh [--quick]   (--quick skips the literal form at 10^5)
# BENCH_BUILD_DIR names the build folder (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build-bench}
bash scripts/install-deps.sh --tests
if ! command -v /usr/bin/time >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends time >/dev/null
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target generation_bench whole_run_bench tidewheel -j "$(nproc)" >/dev/null

./"$build"/generation_bench "$@"

workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
echo "Whole runs, 100 seasonal loci in 100 traits of 1, 200 generations, cap 10^6:"
(cd "$workdir" && "$OLDPWD/$build/whole_run_bench" "$OLDPWD/bench/few_loci_small.txt" \
  "$OLDPWD/bench/few_loci_large.txt")
(cd "$workdir" && /usr/bin/time -v "$OLDPWD/$build/tidewheel" "$OLDPWD/bench/large_run.txt" \
  >/dev/null 2>time.txt)
peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$workdir/time.txt")
elapsed=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$workdir/time.txt")
echo "Full run (bench/large_run.txt, maxpopsize 10^5, 1100 loci, one perturbation run):" \
  "peak resident memory $((peak_kb / 1024)) MiB, wall clock $elapsed"
