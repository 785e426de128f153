#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   ./test.sh             the normal build (build/)
#   ./test.sh --sanitize  the same suite under AddressSanitizer and UBSan (build-sanitize/)
set -euo pipefail
cd "$(dirname "$0")"
mode=normal
[ "${1:-}" = --sanitize ] && mode=sanitize
scripts/deps.sh test $([ $mode = sanitize ] && echo sanitize)

if [ $mode = sanitize ]; then
  dir=build-sanitize
  cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHEARTHVALE_SANITIZE=ON -DHEARTHVALE_BENCH=OFF
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  dir=build
  cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build $dir -j "$(nproc)"
cd $dir
ctest --output-on-failure -j "$(nproc)"
