#!/usr/bin/env bash
# Builds tallivo and the benchmarks, generates the inputs (seeded) and prints
# the whole-run table, then the per-stage micro-benchmarks. OTHER, another
# build of tallivo (an older one, say), is timed in the same rounds,
# interleaved with this one.
#   bash bench/run.sh [ROUNDS [OTHER]]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-11}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTALLIVO_BENCHMARKS=ON >/dev/null
cmake --build build -j 4 >/dev/null
work=$(mktemp -d /tmp/tallivo_bench_XXXXXX)
trap 'rm -rf "$work"' EXIT
for kind in lognormal duplicates lines10m clustered; do
  build/bench_generate "$kind" "$work/$kind.txt"
done
tools=$PWD/build/tallivo
if [ $# -ge 2 ]; then
  tools=$(realpath "$2"):$tools
fi
build/bench_measure "$rounds" "$tools" "$work/lognormal.txt" "$work/duplicates.txt" "$work/lines10m.txt" \
  "$work/clustered.txt"
echo
build/stages_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
