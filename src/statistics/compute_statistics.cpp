// Descriptive statistics of the sorted store. Sums run in ascending order; the
// variance takes a second pass with the finished mean, which keeps it accurate
// where a one-pass sum of squares cancels (values near 1e9 differing by 1).
#include <cmath>

#include "state/state.h"
#include "statistics/statistics.h"

int middle;

descriptive compute_statistics() {
    const int n = valnb;
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += val[i];
    descriptive d;
    d.mean = sum / static_cast<double>(n);
    if (n % 2 == 1) {
        middle = n / 2;
        d.median = val[middle];
    } else {
        // even count: mean of the two middle values
        middle = (n - 1) / 2;
        d.median = 0.5 * (val[middle] + val[middle + 1]);
    }
    double squares = 0.0;
    for (int i = 0; i < n; ++i)
        squares += (val[i] - d.mean) * (val[i] - d.mean);
    d.variance = squares / static_cast<double>(n - 1);
    d.stddev = std::sqrt(d.variance);
    d.min = val[0];
    d.max = val[n - 1];
    d.range = d.max - d.min;
    return d;
}
