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

# The recorded runs and the model's reference comparisons again from an
# unoptimised build: a run must give the same bytes at -O0 as in Release. The
# largest locus counts too, where an int that passes its range wraps as written
# instead of being optimised away.
step_unoptimised_build() {
  cmake -S . -B build-O0 -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0" \
    -DTIDEWHEEL_BUILD_TESTS=ON &&
    cmake --build build-O0 --parallel "$jobs" --target tidewheel model_tests program_tests &&
    (cd build-O0 && ctest --output-on-failure --no-tests=error -j "$jobs" \
      -R 'recorded_run|compact_model|parent_sampler|run_fault_memory')
}

# The whole test suite again, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer. A report ends the process that met it (the test
# binary or the program it runs) with exit code 86, which fails that test.
step_sanitized_tests() {
  local sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all"
  cmake -S . -B build-sanitized -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
    -DTIDEWHEEL_BUILD_TESTS=ON "-DCMAKE_CXX_FLAGS=$sanitizers -fno-omit-frame-pointer -g" \
    "-DCMAKE_EXE_LINKER_FLAGS=$sanitizers" &&
    cmake --build build-sanitized --parallel "$jobs" &&
    (cd build-sanitized &&
      ASAN_OPTIONS="exitcode=86:allow_addr2line=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
        UBSAN_OPTIONS="exitcode=86:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" \
        ctest --output-on-failure --no-tests=error -j "$jobs")
}

# Each libFuzzer target (fuzz/) for a short while from its committed seed
# corpus, both at once; a crash, a hang or a sanitizer report fails the step.
# TIDEWHEEL_FUZZ_SECONDS sets how long each target runs.
step_fuzz() {
  local seconds="${TIDEWHEEL_FUZZ_SECONDS:-30}"
  local targets=(fuzz_parameters fuzz_run)
  cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
    -DTIDEWHEEL_FUZZ=ON -DTIDEWHEEL_BUILD_TESTS=OFF &&
    cmake --build build-fuzz --parallel "$jobs" --target "${targets[@]}" || return
  local target pids=()
  for target in "${targets[@]}"; do
    local work="build-fuzz/run-$target"
    rm -rf "$work" && mkdir -p "$work/corpus"
    # New inputs go to the scratch corpus; the committed one is only read.
    (cd "$work" && "../fuzz/$target" -max_total_time="$seconds" -timeout=10 \
      -print_final_stats=1 corpus "$root/fuzz/corpus/$target" >log 2>&1) &
    pids+=($!)
  done
  local status=0 i
  for i in "${!targets[@]}"; do
    local work="build-fuzz/run-${targets[$i]}"
    if wait "${pids[$i]}"; then
      echo "${targets[$i]}: $(grep -E '^(#[0-9]+[[:space:]]+DONE|Done [0-9]+ runs)' "$work/log" | tr '\n\t' '  ')"
    else
      echo "${targets[$i]}: failed; its log ends:" >&2
      tail -n 60 "$work/log" >&2
      ls "$work"/crash-* "$work"/timeout-* "$work"/oom-* "$work"/leak-* 2>/dev/null >&2
      status=1
    fi
  done
  return "$status"
}

steps=(step_unit_tests step_unoptimised_build step_sanitized_tests step_fuzz)

bash scripts/install-deps.sh --tests || exit $?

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
echo "steps: $((${#steps[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
exit "$status"
