// Nearest-neighbour confidence half-widths: a window anchored at the last
// sample below the centre grows one sample at a time toward the nearer
// neighbour; its larger distance from the centre is the half-width.
#include <algorithm>
#include <cmath>

#include "state/state.h"
#include "statistics/statistics.h"

namespace {

// With every value and the centre finite, the distances of the values above
// the anchor (val[i + t] - centre) and below it (centre - val[i - s]) both
// ascend, and the walk below merges the two sequences, equal distances going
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

// The half-widths after counts[0] <= counts[1] <= ... growth steps of one
// window around centre, into hw; -1.0 for all when no window can be anchored.
void grow_window(double centre, const int *counts, int ncounts, double *hw) {
    const int last = valnb - 1;
    // The anchor is the first i with val[i] < centre <= val[i + 1]. Below
    // the first value not less than the centre every value is less, so only
    // the one just before it can qualify. Every test with a NaN fails: a NaN
    // centre finds no value less than itself and never anchors, and the NaNs
    // at the end of the store are never less than the centre.
    const int j = static_cast<int>(std::lower_bound(val, val + valnb, centre) - val);
    if (last <= 0 || j == 0 || j > last || !(centre <= val[j])) {
        std::fill(hw, hw + ncounts, -1.0);
        return;
    }
    const int i = j - 1;
    const bool finite = std::isfinite(val[0]) && std::isfinite(val[last]) && std::isfinite(centre);
    int lo = i;
    int hi = i;
    int step = 0;
    for (int k = 0; k < ncounts; ++k) {
        if (finite) {
            const int a = uppers_taken(centre, i, counts[k]);
            lo = i - (counts[k] - a);
            hi = i + a;
        }
        // Otherwise walk, since an infinite or NaN distance breaks the order.
        // Every level is below 1, so counts[k] <= valnb - 1 and the window
        // never leaves the store.
        for (; !finite && step < counts[k]; ++step) {
            if (lo == 0) {
                ++hi;
            } else if (hi == last) {
                --lo;
            } else {
                // equal distances, or a NaN one, extend upward
                const bool down = val[hi + 1] - centre > centre - val[lo - 1];
                lo -= down;
                hi += !down;
            }
        }
        const double below = centre - val[lo];
        const double above = val[hi] - centre;
        hw[k] = below > above ? below : above;
    }
}

int steps(double level) { return static_cast<int>(std::floor(valnb * level)); }

}  // namespace

double confidence_int(double level, double centre) {
    const int count = steps(level);
    double hw;
    grow_window(centre, &count, 1, &hw);
    return hw;
}

// The three levels share one window per centre: it grows once, through the
// step counts of 0.90, 0.95 and 0.99 in turn.
confidence compute_confidence(double mean, double median) {
    const int counts[3] = {steps(levels[0]), steps(levels[1]), steps(levels[2])};
    confidence c{};
    grow_window(mean, counts, 3, c.mean);
    grow_window(median, counts, 3, c.median);
    return c;
}
