#!/usr/bin/env bash
# Builds bench_small_runs (bench/small_runs.cpp) and times with it, on a
# 30-value file, the four-utility floor and `TALLIVO 2 FILE noninter` for
# each build given.
#   bash bench/small_runs.sh ROUNDS TALLIVO...
# The utilities are the first on PATH: put a directory with awk linked to
# mawk first to time Debian's default awk.
set -euo pipefail
rounds=$1
shift
tools=()
for t in "$@"; do
  tools+=("$(realpath "$t")")
done
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTALLIVO_BENCHMARKS=ON >/dev/null
cmake --build build -j 4 --target bench_small_runs >/dev/null
measure=$PWD/build/bench_small_runs
work=$(mktemp -d /tmp/tallivo_small_XXXXXX)
trap 'rm -rf "$work"' EXIT
awk 'BEGIN { srand(7); for (i = 1; i <= 30; i++) printf "%d %.6f x\n", i, exp(rand() * 3) }' >"$work/in.txt"
cd "$work"
"$measure" "$rounds" in.txt "${tools[@]}"
