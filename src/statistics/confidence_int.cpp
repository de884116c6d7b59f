// Nearest-neighbour confidence half-widths: a window anchored at the last
// sample below the centre grows one sample at a time toward the nearer
// neighbour; its larger distance from the centre is the half-width.
#include <algorithm>
#include <cmath>

#include "state/state.h"
#include "statistics/statistics.h"
#include "sys/portable_arithmetic.h"

namespace {

// With every value and the centre finite, the distances of the values above
// the anchor (val[i + t] - centre) and below it (centre - val[i - s]) both
// ascend, and the step-by-step walk merges the two sequences, equal distances going
// upward. After `count` steps it has then taken the a nearest values above,
// for the largest a whose distance is no greater than that of the
// (count - a + 1)-th value below: found by bisection instead of by walking.
int uppers_taken(double centre, int i, int count) {
    const int above = valnb - 1 - i;  // values above the anchor
    int lo = std::max(0, count - i);  // at least this many, when the values below run out
    int hi = std::min(count, above);
    while (lo < hi) {
        const int a = lo + (hi - lo + 1) / 2;
        // a > count - i, so the (count - a + 1)-th value below exists
        if (val[i + a] - centre <= centre - val[i - (count - a + 1)])
            lo = a;
        else
            hi = a - 1;
    }
    return lo;
}

}  // namespace

double confidence_int(double level, double centre) {
    const int last = valnb - 1;
    // The anchor is the first i with val[i] < centre <= val[i + 1]. Below
    // the first value not less than the centre every value is less, so only
    // the one just before it can qualify. Every test with a NaN fails: a NaN
    // centre finds no value less than itself and never anchors, and the NaNs
    // at the end of the store are never less than the centre.
    const int j = static_cast<int>(std::lower_bound(val, val + valnb, centre) - val);
    if (last <= 0 || j == 0 || j > last || !(centre <= val[j]))
        return -1.0;
    const int i = j - 1;
    // level < 1, so count <= valnb - 1 and the window never leaves the store.
    const int count = static_cast<int>(std::floor(valnb * level));
    int lo = i;
    int hi = i;
    if (std::isfinite(val[0]) && std::isfinite(val[last]) && std::isfinite(centre)) {
        const int a = uppers_taken(centre, i, count);
        lo = i - (count - a);
        hi = i + a;
    } else {
        // An infinite or NaN distance breaks the order: walk.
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
    }
    // val[lo] < centre, so below is a number; above may be inf - inf
    const double below = centre - val[lo];
    const double above = portable_nan(val[hi] - centre, val[hi], centre);
    return below > above ? below : above;
}

confidence compute_confidence(double mean, double median) {
    confidence c{};
    for (int k = 0; k < 3; ++k) {
        c.mean[k] = confidence_int(levels[k].share, mean);
        c.median[k] = confidence_int(levels[k].share, median);
    }
    return c;
}
