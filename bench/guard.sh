#!/usr/bin/env bash
# Fails when the radix sort is not at least twice as fast as std::sort, or
# the number reader not at least three times as fast as strtod, on the same
# 1,000,000 values: the stage benchmarks of one run, each over its
# reference in that same run, so that a loaded machine slows both alike.
# The reader's bar is higher because its general path, std::from_chars,
# alone is more than twice as fast as strtod: only the bar of three fails a
# reader whose fast path for plain decimals always declines.
#   bash bench/guard.sh [BUILD_DIR]
set -euo pipefail
bench=${1:-build}/stages_bench
"$bench" --benchmark_filter='^BM_(read_numbers|strtod|sort|std_sort)$' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, '
    $1 ~ /_median"$/ { name = $1; gsub(/"|_median/, "", name); t[name] = $3 }
    function check(fast, slow, times) {
      if (!(fast in t) || !(slow in t)) { printf "%s or %s did not run\n", fast, slow; return 1 }
      ratio = t[slow] / t[fast]
      printf "%s %.2f ms, %s %.2f ms: %.1f times as fast (at least %d)\n", fast, t[fast], slow, t[slow], ratio, times
      if (ratio < times) { printf "%s is not %d times as fast as %s\n", fast, times, slow; return 1 }
      return 0
    }
    END { bad = check("BM_sort", "BM_std_sort", 2); bad = check("BM_read_numbers", "BM_strtod", 3) || bad; exit bad }'
