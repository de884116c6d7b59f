#!/usr/bin/env bash
# Builds tallivo and the benchmarks, generates the inputs (seeded) and prints
# the whole-run tables, then the per-stage micro-benchmarks. Every awk of
# mawk, gawk, original-awk and busybox's that is installed is timed in the
# same rounds on the lognormal input, each against its own bare extraction;
# then the first of them alone on that input pinned to one CPU, and on the
# other inputs. OTHER, another build of tallivo (an older one, say), is timed
# in the same rounds, interleaved with this one.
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
# Each awk as `awk` in a directory of its own, which goes first on PATH.
awks=()
for awk in mawk gawk original-awk busybox; do
  if path=$(command -v "$awk"); then
    mkdir "$work/$awk"
    ln -s "$path" "$work/$awk/awk"
    awks+=(-a "$awk=$work/$awk")
  fi
done
if [ ${#awks[@]} -eq 0 ]; then
  awks=(-a awk=)  # none of them: the awk on PATH
fi
first=("${awks[@]:0:2}")
echo "## Every awk, the lognormal input"
build/bench_measure "${awks[@]}" "$rounds" "$tools" "$work/lognormal.txt"
echo
echo "## ${first[1]%%=*}, pinned to one CPU (taskset -c 0)"
taskset -c 0 build/bench_measure -n "${first[@]}" "$rounds" "$tools" "$work/lognormal.txt"
echo
echo "## ${first[1]%%=*}, the other inputs"
build/bench_measure -n "${first[@]}" "$rounds" "$tools" "$work/duplicates.txt" "$work/lines10m.txt" \
  "$work/clustered.txt"
echo
build/stages_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
