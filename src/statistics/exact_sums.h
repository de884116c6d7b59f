// The exact sums of doubles and of their squares, within the statistics
// room: sort_samples takes those of the store, compute_statistics reads their
// moments, and exact_moments takes those of any array.
#pragma once

#include <cstddef>

#include "statistics/statistics.h"
#include "sys/uint128.h"

// The exact sums of a set of doubles and of their squares, gathered a part
// at a time in any order, so that parts of a set can be summed apart (on
// threads of their own) and joined. One bin per exponent: 64 KiB.
class exact_sums {
public:
    // Empties the sums; an exact_sums holds no set until it is cleared.
    void clear();
    void add(const double *x, std::size_t n);
    void add(const exact_sums &other);
    // The exact mean and sample variance of the n values added, each rounded
    // once to the nearest double, ties to even. A mean of exactly zero is
    // 0.0, and -0.0 only where a negative mean rounds to zero. Infinities
    // and NaNs may be added, but the moments are then not theirs.
    // REQUIRES: every value added finite, 2 <= n <= maxvalnb.
    moments result(int n) const;

private:
    struct bin {
        uint128 sum;  // two's complement: the top bit set for a negative sum
        uint128 squares;
    };
    bin bins[2048];  // per biased exponent; 2047 is that of inf and NaN
};

// The moments of the store's numbers, from the sums sort_samples took.
// REQUIRES: sort_samples has sorted the store, every sample finite.
moments store_moments();
