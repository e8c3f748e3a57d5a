#!/usr/bin/env bash
# Installs the Debian packages that building tidewheel needs: a C++ compiler,
# CMake with make and Boost's headers. With --tests, also what the tests need:
# GoogleTest, and clang with the runtimes of libFuzzer and the sanitizers for
# the sanitized tests and the fuzz targets.
# Does nothing (and touches no network) when all of them are already installed.
set -euo pipefail

packages=(g++ cmake make libboost-dev)
if [ "${1:-}" = "--tests" ]; then
  packages+=(libgtest-dev clang libclang-rt-14-dev)
fi

is_installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = "installed" ]
}

missing=()
for package in "${packages[@]}"; do
  is_installed "$package" || missing+=("$package")
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "install-deps: missing packages (${missing[*]}); run this script as root" >&2
    exit 1
  fi
fi

"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
