#!/bin/sh
# install_check.sh CMAKE BUILD_DIR INPUT: installs into a temporary prefix,
# runs the installed tallivo and formats its manual page, failing on any
# warning. The lintian overrides belong to the Debian package alone.
set -eu
cmake=$1 build=$2 input=$3
prefix=$(mktemp -d /tmp/tallivo_install_XXXXXX)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/tallivo"
test -f "$prefix/share/man/man1/tallivo.1"
test -f "$prefix/share/doc/tallivo/copyright"
test -f "$prefix/share/doc/tallivo/changelog.Debian"
test -f "$prefix/share/doc/tallivo/examples/iris.txt"
test ! -e "$prefix/share/lintian"

status=0
"$prefix/bin/tallivo" -h >"$prefix/usage" 2>&1 || status=$?
test "$status" -eq 255
grep -q 'usage: tallivo col if \[noninter\]' "$prefix/usage"

cp "$input" "$prefix/in.txt"
"$prefix/bin/tallivo" 1 "$prefix/in.txt" noninter >/dev/null
grep -q 'nb of samples = 150' "$prefix/in_stats.txt"

if command -v groff >/dev/null 2>&1; then
  warnings=$(groff -man -Tutf8 -ww -z "$prefix/share/man/man1/tallivo.1" 2>&1)
  test -z "$warnings" || { echo "$warnings"; exit 1; }
fi
if command -v man >/dev/null 2>&1; then
  warnings=$(MANWIDTH=80 man -l "$prefix/share/man/man1/tallivo.1" 2>&1 >/dev/null)
  test -z "$warnings" || { echo "$warnings"; exit 1; }
fi
