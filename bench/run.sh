#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them all, printing one table.
#   bench/run.sh [hvbench options: --runs N, --only forge,hearthvale,search,tick,memory, --quick]
# Environment: HVBENCH_BUILD_DIR (default: build-bench beside the sources) and
# HVBENCH_SCRATCH (default: <build dir>/bench-scratch; the inputs are kept there between runs,
# about 1 GB for the full set).
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${HVBENCH_BUILD_DIR:-$src/build-bench}"
scratch="${HVBENCH_SCRATCH:-$build/bench-scratch}"

for tool in zip unzip; do
  command -v "$tool" >/dev/null || echo "run.sh: $tool is missing (apt-get install zip unzip): its figures will be missing" >&2
done

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHEARTHVALE_BENCH=ON >/dev/null
cmake --build "$build" --target hvbench -j "$(nproc)" >/dev/null
export QT_QPA_PLATFORM=offscreen
exec "$build/bench/hvbench" --scratch "$scratch" "$@"
