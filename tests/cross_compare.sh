#!/usr/bin/env bash
# bash cross_compare.sh NATIVE_BUILD CROSS_ROOT: builds tallivo and print_figures
# with Debian's cross compilers for i686, armel, armhf, aarch64, mipsel,
# mips64el, ppc64el, riscv64 and s390x (big-endian) under CROSS_ROOT, runs
# them with qemu-user, and compares byte for byte with the native build in
# NATIVE_BUILD: the standard output, the exit status and every file of the
# tool's runs on the examples, the accuracy sets, sets of infinities and NaNs
# and histograms at several steps, and print_figures' figures of 3000 seeded
# random sets. Without binfmt the emulator is run
# explicitly; the emulated tool starts the host's cat, awk, dirname and
# basename.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
native=$(cd "$1" && pwd)
mkdir -p "$2"
root=$(cd "$2" && pwd)
work=$(mktemp -d /tmp/tallivo_cross_XXXXXX)
trap 'rm -rf "$work"' EXIT

# triplet, CMake's processor name, emulator
targets="i686-linux-gnu:i686:qemu-i386
arm-linux-gnueabi:arm:qemu-arm
arm-linux-gnueabihf:arm:qemu-arm
aarch64-linux-gnu:aarch64:qemu-aarch64
mipsel-linux-gnu:mipsel:qemu-mipsel
mips64el-linux-gnuabi64:mips64el:qemu-mips64el
powerpc64le-linux-gnu:ppc64le:qemu-ppc64le
riscv64-linux-gnu:riscv64:qemu-riscv64
s390x-linux-gnu:s390x:qemu-s390x"

# The inputs, each run on a copy of its own so that no run's files replace
# another's.
inputs=$work/inputs
mkdir "$inputs"
cp "$src"/examples/iris.txt "$src"/examples/latency.txt "$inputs"
tail -n +2 "$src"/examples/timings.txt >"$inputs/timings.txt"
# NIST StRD's NumAcc pattern: one x.2, then 500 pairs x.1, x.3, at offsets
for offset in 1000000 1000000000 10000000000000; do
  awk -v o="$offset" 'BEGIN { print o ".2"; for (i = 0; i < 500; i++) print o ".1\n" o ".3" }' >"$inputs/numacc_$offset.txt"
done
printf '1\n1\n1e16\n-1e16\n' >"$inputs/cancel.txt"
seq 0 999999 >"$inputs/million.txt"
printf '1e308\n1e308\n-1e308\n-1e308\n' >"$inputs/huge.txt"
printf '4.9e-324\n-4.9e-324\n1e-320\n0\n-0\n' >"$inputs/subnormal.txt"
printf -- '-inf\ninf\n' >"$inputs/both_infinities.txt"
printf 'inf\ninf\n5\n' >"$inputs/inf_inf_5.txt"
printf -- '-inf\n-inf\n' >"$inputs/minus_infinities.txt"
printf -- 'nan\n-nan\n1\n' >"$inputs/nans.txt"
printf -- '1\n2\n-nan\n' >"$inputs/minus_nan.txt"
printf -- 'inf\n-inf\nnan\n3\n' >"$inputs/mixed.txt"
printf -- '-inf\n1\n2\ninf\n' >"$inputs/ends.txt"

# name column input [answer]: an interactive run answering `answer`, or a
# non-interactive one without it.
runs="iris1 1 iris.txt
iris2 2 iris.txt -
iris3 3 iris.txt y 0.1
iris4 4 iris.txt y 1e-9
latency 3 latency.txt
latency_half 3 latency.txt y 0.5
timings 2 timings.txt
numacc6 1 numacc_1000000.txt
numacc9 1 numacc_1000000000.txt
numacc13 1 numacc_10000000000000.txt
numacc13_fine 1 numacc_10000000000000.txt y 1e-12
cancel 1 cancel.txt
million 1 million.txt
million_coarse 1 million.txt y 12345.678
huge 1 huge.txt
huge_step 1 huge.txt y 1e300
subnormal 1 subnormal.txt
subnormal_step 1 subnormal.txt y 1e-322
both_infinities 1 both_infinities.txt
both_infinities_inf 1 both_infinities.txt y inf
inf_inf_5 1 inf_inf_5.txt
inf_inf_5_inf 1 inf_inf_5.txt y inf
minus_infinities 1 minus_infinities.txt
nans 1 nans.txt
nans_inf 1 nans.txt y inf
minus_nan 1 minus_nan.txt
mixed 1 mixed.txt
ends 1 ends.txt
ends_inf 1 ends.txt y inf"

# run_all DIR EMULATOR...: every run in DIR, by the tool under the emulator
# (none for the native build); then print_figures.
run_all() {
  local dir=$1 tool=$2 figures=$3
  shift 3
  mkdir "$dir"
  while read -r name column input answer; do
    cp "$inputs/$input" "$dir/$name.txt"
    local status=0
    if [ -z "$answer" ]; then
      (cd "$dir" && "$@" "$tool" "$column" "$name.txt" noninter </dev/null >"$name.out") || status=$?
    elif [ "$answer" = - ]; then
      (cd "$dir" && "$@" "$tool" "$column" "$name.txt" </dev/null >"$name.out") || status=$?
    else
      (cd "$dir" && printf '%s\n' "$answer" | "$@" "$tool" "$column" "$name.txt" >"$name.out") || status=$?
    fi
    echo "$status" >"$dir/$name.status"
  done <<<"$runs"
  "$@" "$figures" >"$dir/figures.txt"
}

# probe_runs TRIPLET EMULATOR NAME SOURCE: whether the target's build of a
# small C++ program ends under the emulator. qemu-i386 7.2 on some hosts
# never returns from fork() in the child, nor from starting a thread, so the
# tool would hang where it starts a utility or its sort's threads. Such a
# target is built with posix_spawn, or run on one CPU (one task, no thread),
# which the emulator runs; neither changes a byte of what is compared. A
# SIGKILL to timeout's process group ends a child that spins as well.
probe_runs() {
  local probe=$work/probe_$1_$3
  printf '%s\n' "$4" >"$probe.cpp"
  "$1-g++" -pthread -o "$probe" "$probe.cpp" && timeout -s KILL 20 "$2" -L "/usr/$1" "$probe"
}
fork_probe='#include <sys/wait.h>
#include <unistd.h>
int main() { pid_t p = fork(); if (p == 0) _exit(0); int s; return p < 0 || waitpid(p, &s, 0) != p; }'
thread_probe='#include <thread>
int main() { std::thread t([] {}); t.join(); }'

run_all "$work/native" "$native/tallivo" "$native/tests/print_figures"
failed=0
while IFS=: read -r triplet processor emulator; do
  build=$root/$triplet
  start=$SECONDS
  spawn=()
  if ! probe_runs "$triplet" "$emulator" fork "$fork_probe" 2>/dev/null; then
    echo "$triplet: fork() does not return under $emulator; built with posix_spawn"
    spawn=(-DTALLIVO_HAVE_PR_SET_PDEATHSIG=OFF -DTALLIVO_HAVE_PROC_PDEATHSIG_CTL=OFF)
  fi
  one_cpu=()
  if ! probe_runs "$triplet" "$emulator" thread "$thread_probe" 2>/dev/null; then
    echo "$triplet: a thread does not start under $emulator; run on one CPU"
    one_cpu=(taskset -c "$(taskset -cp $$ | sed 's/.*: //; s/[,-].*//')")
  fi
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTALLIVO_PRINT_FIGURES=ON \
    -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$processor" -DCMAKE_CXX_COMPILER="$triplet-g++" \
    "${spawn[@]}" >/dev/null
  cmake --build "$build" -j 4 --target tallivo print_figures >/dev/null
  run_all "$work/$triplet" "$build/tallivo" "$build/tests/print_figures" "${one_cpu[@]}" "$emulator" -L "/usr/$triplet"
  if diff -r "$work/native" "$work/$triplet" >"$work/$triplet.diff"; then
    echo "$triplet: the same bytes as $(uname -m) in $(wc -l <<<"$runs") runs and $(grep -c '^set' "$work/native/figures.txt") random sets (built and run in $((SECONDS - start)) s)"
  else
    echo "$triplet: differs from $(uname -m) (built and run in $((SECONDS - start)) s):"
    head -n 40 "$work/$triplet.diff"
    failed=1
  fi
done <<<"$targets"
exit $failed
