// Descriptive statistics of the sorted store. The mean and the variance are
// rounded once from their exact values (exact_sums, taken by the sort), so that a large
// common offset, as in timestamps, or values that cancel cost them no digits.
#include <cmath>
#include <limits>

#include "state/state.h"
#include "statistics/exact_sums.h"
#include "statistics/statistics.h"
#include "sys/portable_arithmetic.h"

int middle;

descriptive compute_statistics() {
    const int n = valnb;
    descriptive d;
    // Sorted, the infinities stand at the ends and the NaNs after them.
    const bool below = val[0] == -INFINITY;
    const bool above = !(val[n - 1] < INFINITY);  // inf or NaN
    if (!below && !above) {
        const moments mo = store_moments();
        d.mean = mo.mean;
        d.variance = mo.variance;
    } else {
        // A NaN, or both infinities, leave no mean, one infinity is the mean;
        // either way there is no variance. One sign for every NaN made here,
        // whatever the hardware's default.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        d.mean = std::isnan(val[n - 1]) || (below && above) ? nan : below ? -INFINITY : INFINITY;
        d.variance = nan;
    }
    if (n % 2 == 1) {
        middle = n / 2;
        d.median = val[middle];
    } else {
        // even count: mean of the two middle values, halved first where
        // their sum alone would overflow
        middle = (n - 1) / 2;
        const double a = val[middle], b = val[middle + 1];
        d.median = portable_nan(
            std::isinf(a + b) && std::isfinite(a) && std::isfinite(b) ? 0.5 * a + 0.5 * b : 0.5 * (a + b), a, b);
    }
    d.stddev = std::sqrt(d.variance);
    d.min = val[0];
    d.max = val[n - 1];
    d.range = portable_nan(d.max - d.min, d.max, d.min);
    return d;
}
