// Sorting the store in place. NaN compares false with everything, which is no
// order at all, so the NaNs are moved to the end first. The numbers are then
// sorted by an MSD radix sort on their bit patterns, which at a million values
// takes a fraction of std::sort's time (the stage benchmarks of
// bench/README.md). After the first pass into buckets, the buckets of a large
// store are shared among a few threads, each of which takes the exact sums of
// its part and sorts it.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "state/state.h"
#include "statistics/exact_sums.h"
#include "statistics/run_tasks.h"
#include "statistics/statistics.h"

namespace {

// The bits of x as an unsigned key in the order of <: negatives reversed and
// below the positives. -0.0 comes just before 0.0, which < holds equal.
std::uint64_t key(double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const std::uint64_t negative = 0 - (bits >> 63);  // all ones for a negative x
    return bits ^ (negative | (std::uint64_t{1} << 63));
}

// Buckets this small are left to insertion sort, cheaper here than both
// another radix pass and std::sort.
constexpr std::size_t small_bucket = 32;

// At most 2048 buckets a pass, so that the counters stay in the L1 cache.
constexpr int max_bits = 11;

// Sets of up to this many values are spread through a 32 KiB buffer rather
// than in place.
constexpr std::size_t scratch_size = 4096;

// Stores smaller than this are sorted on the calling thread alone: starting
// threads would cost more than they save.
constexpr std::size_t shared_from = std::size_t{1} << 16;

void insertion_sort(double *a, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const double v = a[i];
        std::size_t j = i;
        for (; j > 0 && v < a[j - 1]; --j)
            a[j] = a[j - 1];
        a[j] = v;
    }
}

struct key_range {
    std::uint64_t lo, hi;
};

// REQUIRES: n >= 1.
key_range range_of(const double *a, std::size_t n) {
    key_range r = {key(a[0]), key(a[0])};
    for (std::size_t i = 1; i < n; ++i) {
        r.lo = std::min(r.lo, key(a[i]));
        r.hi = std::max(r.hi, key(a[i]));
    }
    return r;
}

// One pass's buckets: about as many as values (at most 2048), of equal
// width 2^shift between the smallest and the largest key.
struct buckets {
    std::uint64_t lo;
    int shift;
    std::size_t count;
    std::uint32_t next[1 << max_bits];  // the next free place of each bucket
    std::uint32_t end[1 << max_bits];   // where each bucket ends

    std::size_t digit(double x) const { return static_cast<std::size_t>((key(x) - lo) >> shift); }
    std::uint32_t begin(std::size_t b) const { return b == 0 ? 0 : end[b - 1]; }
};

// Sizes the buckets for r and n values, and counts a's values into them.
// REQUIRES: r.lo < r.hi.
void count_buckets(const double *a, std::size_t n, key_range r, buckets &bk) {
    const int bits = std::min(max_bits, static_cast<int>(std::bit_width(n)));
    bk.lo = r.lo;
    bk.shift = std::max(0, static_cast<int>(std::bit_width(r.hi - r.lo)) - bits);
    bk.count = static_cast<std::size_t>((r.hi - r.lo) >> bk.shift) + 1;
    std::fill(bk.end, bk.end + bk.count, 0);
    for (std::size_t i = 0; i < n; ++i)
        ++bk.end[bk.digit(a[i])];
    std::uint32_t at = 0;
    for (std::size_t b = 0; b < bk.count; ++b) {
        bk.next[b] = at;
        at += bk.end[b];
        bk.end[b] = at;
    }
}

// A set this small is spread through a buffer instead, which stays in the
// L1 cache: a load and a store a value, and no branch to mispredict.
void spread_through_scratch(double *a, std::size_t n, buckets &bk) {
    double scratch[scratch_size];
    for (std::size_t i = 0; i < n; ++i)
        scratch[bk.next[bk.digit(a[i])]++] = a[i];
    std::copy(scratch, scratch + n, a);
}

// Rounds over the buckets, each value of a bucket's unplaced part swapped to
// the next free place of its own bucket; the swaps of a round do not depend
// on each other, so their cache misses overlap. Every swap places a value for
// good; once a round takes fewer values than there are buckets, the rest
// follow their cycles: faster than following cycles alone, whose misses come
// one by one.
void swap_into_buckets(double *a, std::size_t n, buckets &bk) {
    for (std::size_t swapped = n; swapped >= bk.count;) {
        swapped = 0;
        for (std::size_t b = 0; b < bk.count; ++b) {
            swapped += bk.end[b] - bk.next[b];
            for (std::size_t i = bk.next[b]; i < bk.end[b]; ++i)
                std::swap(a[i], a[bk.next[bk.digit(a[i])]++]);
        }
    }
    for (std::size_t b = 0; b < bk.count; ++b) {
        while (bk.next[b] < bk.end[b]) {
            double v = a[bk.next[b]];
            for (std::size_t d = bk.digit(v); d != b; d = bk.digit(v))
                std::swap(v, a[bk.next[d]++]);
            a[bk.next[b]++] = v;
        }
    }
}

// Moves every value of a into its bucket. REQUIRES: counted by count_buckets.
void distribute(double *a, std::size_t n, buckets &bk) {
    if (n <= scratch_size)
        spread_through_scratch(a, n, bk);
    else
        swap_into_buckets(a, n, bk);
}

void radix_sort(double *a, std::size_t n);

// Sorts the buckets [first, last) of a distributed a. A run of small buckets
// is already in bucket order, so one insertion sort over the run finishes
// them all: no value moves past its bucket. A large bucket is split again;
// left whole, the insertion sort would take quadratic time on clustered data.
void sort_buckets(double *a, const buckets &bk, std::size_t first, std::size_t last) {
    std::size_t run = bk.begin(first);
    for (std::size_t b = first; b < last; ++b) {
        const std::size_t from = bk.begin(b), c = bk.end[b] - from;
        if (c > small_bucket) {
            insertion_sort(a + run, from - run);
            radix_sort(a + from, c);
            run = bk.end[b];
        }
    }
    insertion_sort(a + run, bk.end[last - 1] - run);
}

void radix_sort(double *a, std::size_t n) {
    if (n <= small_bucket) {
        insertion_sort(a, n);
        return;
    }
    const key_range r = range_of(a, n);
    if (r.lo == r.hi)
        return;
    buckets bk;
    count_buckets(a, n, r, bk);
    distribute(a, n, bk);
    // With no shift each bucket holds one key.
    if (bk.shift != 0)
        sort_buckets(a, bk, 0, bk.count);
}

// The buckets of the first pass, cut into runs of about n / tasks values;
// each task takes the exact sums of a run, in its cache, then sorts it.
void sum_and_sort_buckets(double *a, std::size_t n, const buckets &bk, int tasks, exact_sums &sums) {
    std::size_t firsts[max_tasks + 1] = {};
    for (int t = 1; t < tasks; ++t) {
        std::size_t b = firsts[t - 1];
        while (b < bk.count && bk.end[b] < n * t / tasks)
            ++b;
        firsts[t] = b;
    }
    firsts[tasks] = bk.count;
    static exact_sums part_sums[max_tasks];
    auto run = [&](int t) {
        part_sums[t].clear();
        if (firsts[t] == firsts[t + 1])
            return;
        const std::size_t from = bk.begin(firsts[t]);
        part_sums[t].add(a + from, bk.end[firsts[t + 1] - 1] - from);
        // With no shift each bucket holds one key.
        if (bk.shift != 0)
            sort_buckets(a, bk, firsts[t], firsts[t + 1]);
    };
    run_tasks(tasks, run);
    sums.clear();
    for (int t = 0; t < tasks; ++t)
        sums.add(part_sums[t]);
}

// The store's exact sums, for store_moments.
exact_sums store_sums;

// radix_sort, with the exact sums taken on the way, and the buckets of its
// first pass shared among the tasks.
void sort_numbers(double *a, std::size_t n) {
    const key_range r = n > small_bucket ? range_of(a, n) : key_range{0, 0};
    if (r.lo == r.hi) {
        store_sums.clear();
        store_sums.add(a, n);
        insertion_sort(a, n);
        return;
    }
    buckets bk;
    count_buckets(a, n, r, bk);
    distribute(a, n, bk);
    sum_and_sort_buckets(a, n, bk, n >= shared_from ? task_count() : 1, store_sums);
}

}  // namespace

void sort_samples() {
    double *const numbers_end = std::partition(val, val + valnb, [](double x) { return !std::isnan(x); });
    sort_numbers(val, static_cast<std::size_t>(numbers_end - val));
    // < holds -0.0 and 0.0 equal, so the insertion sorts leave them in input
    // order; they are put in key order, every -0.0 first, so that a set sorts
    // alike at every size.
    const auto [zeros, zeros_end] = std::equal_range(val, numbers_end, 0.0);
    double *const positive = zeros + std::count_if(zeros, zeros_end, [](double x) { return std::signbit(x); });
    std::fill(zeros, positive, -0.0);
    std::fill(positive, zeros_end, 0.0);
}

moments store_moments() { return store_sums.result(valnb); }
