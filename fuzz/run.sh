#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for SECONDS, all at once
# (HEARTHVALE_FUZZ_TARGETS="firstlook zip": only those).
# Each target starts from the committed seeds in fuzz/corpus/<target>/ (with the tokens of
# fuzz/<target>.dict when there is one) and grows its corpus in build-fuzz/corpus/<target>/;
# crashes go to fuzz/findings/<target>/ and fail the run.
#   fuzz/run.sh 30
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
dir=${HEARTHVALE_FUZZ_BUILD:-build-fuzz} # HEARTHVALE_FUZZ_BUILD: another build folder
targets=${HEARTHVALE_FUZZ_TARGETS:-"zip firstlook versionfile versionint configedits httpreply"}

CC=clang CXX=clang++ cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHEARTHVALE_FUZZ=ON -DHEARTHVALE_TESTS=OFF -DHEARTHVALE_BENCH=OFF >/dev/null
cmake --build $dir -j "$(nproc)" --target $(for t in $targets; do echo fuzz_$t; done)

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
pids=()
for t in $targets; do
  mkdir -p $dir/corpus/$t fuzz/findings/$t
  dict=()
  [ -f fuzz/$t.dict ] && dict=(-dict=fuzz/$t.dict)
  $dir/fuzz/fuzz_$t "${dict[@]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix=fuzz/findings/$t/ $dir/corpus/$t fuzz/corpus/$t >$dir/fuzz_$t.log 2>&1 &
  pids+=($!)
done
status=0
i=0
for t in $targets; do
  if wait "${pids[$i]}"; then
    echo "fuzz_$t: ok ($(grep -o 'stat::number_of_executed_units: *[0-9]*' $dir/fuzz_$t.log | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz_$t: FAILED (see $dir/fuzz_$t.log, fuzz/findings/$t/)"
    tail -40 $dir/fuzz_$t.log
    status=1
  fi
  i=$((i + 1))
done
exit $status
