#!/bin/sh
# include_graph.sh SRC_DIR: prints the rooms of src/ and the rooms each one
# includes, and fails when an include points up or sideways: run may use
# samples, statistics and histogram; those three may use state and sys;
# state and sys use no other room.
set -eu
src=$1
level() {
  case $1 in
    sys | state) echo 0 ;;
    samples | statistics | histogram) echo 1 ;;
    run) echo 2 ;;
    *) echo "unknown room $1" >&2; exit 2 ;;
  esac
}
bad=0
for dir in "$src"/*/; do
  room=$(basename "$dir")
  from=$(level "$room")
  uses=$(sed -n 's|^#include "\([a-z]*\)/.*"|\1|p' "$dir"*.h "$dir"*.cpp | sort -u | grep -vx "$room" || true)
  echo "$room ->" $uses
  for used in $uses; do
    to=$(level "$used")
    if [ "$to" -ge "$from" ]; then
      echo "  $room may not include $used" >&2
      bad=1
    fi
  done
done
exit $bad
