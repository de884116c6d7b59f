// Nearest-neighbour confidence half-widths: a window anchored at the last
// sample below the centre grows one sample at a time toward the nearer
// neighbour; its larger distance from the centre is the half-width.
#include <cmath>

#include "statistics/statistics.h"
#include "state/state.h"

double confidence_int(double level, double centre) {
    const int last = valnb - 1;
    if (last <= 0)
        return -1.0;
    // Both tests fail when either side is NaN, so a NaN centre never anchors.
    int i = 0;
    while (i < last && !(val[i] < centre && centre <= val[i + 1]))
        ++i;
    if (i == last)
        return -1.0;
    // level < 1, so count <= valnb - 1 and the window never leaves the store.
    const int count = static_cast<int>(std::floor(valnb * level));
    int lo = i;
    int hi = i;
    for (int step = 0; step < count; ++step) {
        if (lo == 0)
            ++hi;
        else if (hi == last)
            --lo;
        else if (val[hi + 1] - centre > centre - val[lo - 1])
            --lo;
        else
            ++hi;  // equal distances, or a NaN one, extend upward
    }
    const double below = centre - val[lo];
    const double above = val[hi] - centre;
    return below > above ? below : above;
}

confidence compute_confidence(double mean, double median) {
    confidence c;
    for (int k = 0; k < 3; ++k)
        c.mean[k] = confidence_int(levels[k], mean);
    for (int k = 0; k < 3; ++k)
        c.median[k] = confidence_int(levels[k], median);
    return c;
}
