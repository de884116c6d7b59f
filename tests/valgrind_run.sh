#!/bin/sh
# valgrind_run.sh VALGRIND TALLIVO INPUT MODE: memcheck over a run that makes
# a histogram, interactive (MODE interactive, the answers on standard input)
# or not (MODE noninter). Fails on any error or leak. Inlined frames are left
# out of the stacks of a report: reading them is most of valgrind's start.
set -eu
valgrind=$1 tool=$2 input=$3 mode=$4
dir=$(mktemp -d /tmp/tallivo_valgrind_XXXXXX)
trap 'rm -rf "$dir"' EXIT
cp "$input" "$dir/in.txt"
cd "$dir"
extra=""
[ "$mode" = noninter ] && extra=noninter
echo "y 0.1" | "$valgrind" -q --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
  --errors-for-leak-kinds=all --read-inline-info=no "$tool" 1 in.txt $extra >/dev/null 2>valgrind.log || {
  cat valgrind.log
  exit 1
}
[ ! -s valgrind.log ] || { cat valgrind.log; exit 1; }
