#!/usr/bin/env bash
# Builds tallivo and the benchmarks, generates the inputs (seeded) and prints
# the whole-run table, then the per-stage micro-benchmarks.
#   bash bench/run.sh [ROUNDS [TALLIVO,TALLIVO...]]
# TALLIVO,...: the builds to time (absolute paths; build/tallivo by default),
# each in every round, one after the other.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-11}
tools=${2:-$PWD/build/tallivo}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 4 >/dev/null
work=$(mktemp -d /tmp/tallivo_bench_XXXXXX)
trap 'rm -rf "$work"' EXIT
for kind in lognormal duplicates lines10m; do
  build/bench_generate "$kind" "$work/$kind.txt"
done
build/bench_measure "$rounds" "$tools" "$work/lognormal.txt" "$work/duplicates.txt" "$work/lines10m.txt"
echo
build/stages_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
