#!/usr/bin/env bash
# The one entry point for every test of tidewheel: installs what the build
# needs, then runs each step below in order. A step is a function; add a new
# one and list it in `steps`. The exit code is 0 only when every step passed,
# otherwise the exit code of the first step that failed.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

jobs="$(nproc)"

# Release build of the library, the program and the test suite, and every
# test registered with CTest.
step_unit_tests() {
  cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=Release -DTIDEWHEEL_BUILD_TESTS=ON &&
    cmake --build build-tests --parallel "$jobs" &&
    (cd build-tests && ctest --output-on-failure --no-tests=error -j "$jobs")
}

steps=(step_unit_tests)

bash scripts/install-deps.sh || exit $?

status=0
failed=()
for step in "${steps[@]}"; do
  echo "=== ${step#step_}"
  "$step"
  result=$?
  if [ "$result" -ne 0 ]; then
    failed+=("${step#step_}")
    [ "$status" -eq 0 ] && status=$result
  fi
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "run-tests: failed: ${failed[*]}" >&2
fi
exit "$status"
