// Sorting the store in place. NaN compares false with everything, which is no
// order at all, so the NaNs are moved to the end first. The numbers are then
// sorted by an MSD radix sort on their bit patterns, which at a million values
// takes a fraction of std::sort's time (the README's benchmark table).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "state/state.h"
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

void insertion_sort(double *a, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const double v = a[i];
        std::size_t j = i;
        for (; j > 0 && v < a[j - 1]; --j)
            a[j] = a[j - 1];
        a[j] = v;
    }
}

// One pass over about as many buckets as values (at most 2048), of equal
// width between the smallest and the largest key, then the same for every
// bucket that is not small.
void radix_sort(double *a, std::size_t n) {
    if (n <= small_bucket) {
        insertion_sort(a, n);
        return;
    }
    std::uint64_t lo = key(a[0]), hi = lo;
    for (std::size_t i = 1; i < n; ++i) {
        lo = std::min(lo, key(a[i]));
        hi = std::max(hi, key(a[i]));
    }
    if (lo == hi)
        return;
    const int bits = std::min(max_bits, static_cast<int>(std::bit_width(n)));
    const int shift = std::max(0, static_cast<int>(std::bit_width(hi - lo)) - bits);
    const std::size_t buckets = static_cast<std::size_t>((hi - lo) >> shift) + 1;
    auto digit = [&](double x) { return static_cast<std::size_t>((key(x) - lo) >> shift); };

    std::uint32_t next[1 << max_bits], end[1 << max_bits];
    std::fill(end, end + buckets, 0);
    for (std::size_t i = 0; i < n; ++i)
        ++end[digit(a[i])];
    std::uint32_t at = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        next[b] = at;
        at += end[b];
        end[b] = at;
    }
    if (n <= scratch_size) {
        // A set this small is spread through a buffer instead, which stays
        // in the L1 cache: a load and a store a value, and no branch to
        // mispredict. The buffer is done with before the buckets recurse,
        // so one serves every level.
        static double scratch[scratch_size];
        for (std::size_t i = 0; i < n; ++i)
            scratch[next[digit(a[i])]++] = a[i];
        std::copy(scratch, scratch + n, a);
    } else {
        // Rounds over the buckets, each value of a bucket's unplaced part
        // swapped to the next free place of its own bucket; the swaps of a
        // round do not depend on each other, so their cache misses overlap.
        // Every swap places a value for good; once a round takes fewer
        // values than there are buckets, the rest follow their cycles:
        // faster than following cycles alone, whose misses come one by one.
        for (std::size_t swapped = n; swapped >= buckets;) {
            swapped = 0;
            for (std::size_t b = 0; b < buckets; ++b) {
                swapped += end[b] - next[b];
                for (std::size_t i = next[b]; i < end[b]; ++i)
                    std::swap(a[i], a[next[digit(a[i])]++]);
            }
        }
        for (std::size_t b = 0; b < buckets; ++b) {
            while (next[b] < end[b]) {
                double v = a[next[b]];
                for (std::size_t d = digit(v); d != b; d = digit(v))
                    std::swap(v, a[next[d]++]);
                a[next[b]++] = v;
            }
        }
    }
    // With no shift each bucket holds one key.
    if (shift == 0)
        return;
    // A run of small buckets is already in bucket order, so one insertion
    // sort over the run finishes them all: no value moves past its bucket.
    std::size_t from = 0, run = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::size_t c = end[b] - from;
        if (c > small_bucket) {
            insertion_sort(a + run, from - run);
            radix_sort(a + from, c);
            run = end[b];
        }
        from = end[b];
    }
    insertion_sort(a + run, n - run);
}

}  // namespace

void sort_samples() {
    double *const numbers_end = std::partition(val, val + valnb, [](double x) { return !std::isnan(x); });
    radix_sort(val, static_cast<std::size_t>(numbers_end - val));
    // < holds -0.0 and 0.0 equal, so the insertion sorts leave them in input
    // order; they are put in key order, every -0.0 first, so that a set sorts
    // alike at every size.
    const auto [zeros, zeros_end] = std::equal_range(val, numbers_end, 0.0);
    double *const positive = zeros + std::count_if(zeros, zeros_end, [](double x) { return std::signbit(x); });
    std::fill(zeros, positive, -0.0);
    std::fill(positive, zeros_end, 0.0);
}
