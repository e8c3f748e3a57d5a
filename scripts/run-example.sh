#!/usr/bin/env bash
# Builds tidewheel (Release, in build/) and runs it on the bundled example
# parameter file. The result files are written to out/ in the repository root.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTIDEWHEEL_BUILD_TESTS=OFF
cmake --build build --target tidewheel --parallel "$(nproc)"

mkdir -p out
# The example names its result files with a bare base name, so they land in
# the directory the program runs in.
(cd out && ../build/tidewheel ../examples/seasonal.txt)

echo
echo "Result files are in $root/out:"
ls -l out
