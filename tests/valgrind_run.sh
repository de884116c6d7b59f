#!/bin/sh
# valgrind_run.sh VALGRIND TALLIVO INPUT: memcheck over an interactive run that
# makes a histogram, and a non-interactive one. Fails on any error or leak.
set -eu
valgrind=$1 tool=$2 input=$3
dir=$(mktemp -d /tmp/tallivo_valgrind_XXXXXX)
trap 'rm -rf "$dir"' EXIT
cp "$input" "$dir/in.txt"
cd "$dir"
for mode in interactive noninter; do
  extra=""
  [ "$mode" = noninter ] && extra=noninter
  echo "y 0.1" | "$valgrind" -q --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
    --errors-for-leak-kinds=all "$tool" 1 in.txt $extra >/dev/null 2>valgrind.log || {
    cat valgrind.log
    exit 1
  }
  [ ! -s valgrind.log ] || { cat valgrind.log; exit 1; }
done
