// Sorting the store. NaN compares false with everything, which is no strict
// weak order, and std::sort given one may read outside the array; so the NaNs
// are moved to the end first and only the numbers are sorted, with plain <.
#include <algorithm>
#include <cmath>

#include "statistics/statistics.h"
#include "state/state.h"

void sort_samples() {
    double *const numbers_end = std::partition(val, val + valnb, [](double x) { return !std::isnan(x); });
    std::sort(val, numbers_end);
}
