// The report on statsfp: the frame, the descriptive lines and the confidence
// block. Numbers in fixed notation with six decimals.
#include <cstdio>

#include "state/state.h"
#include "statistics/statistics.h"

namespace {

// Carries its own newline, since neither the %s nor the fputs that print it adds one.
const char rule[] = "\t------------------------------------------------------\n";

void write_half_widths(const double (&hw)[3]) {
    for (int k = 0; k < 3; ++k) {
        // The exact comparison works because -1.0 is the marker confidence_int returns, not a
        // computed distance. Half-widths of 0.5, 1.25 and -1.0 print as 0.500000, 1.250000 and NOT
        // FOUND, so each block keeps its three lines.
        if (hw[k] == -1.0)
            std::fprintf(statsfp, "\t\t%d: NOT FOUND\n", levels[k].percent);
        else
            std::fprintf(statsfp, "\t\t%d: +/- %lf\n", levels[k].percent, hw[k]);
    }
}

}  // namespace

void write_report(const descriptive &d, const confidence &c) {
    // The arguments follow the format, not the order of the struct: range goes before min and max.
    std::fprintf(statsfp,
                 "%s\tnb of samples = %d\n\tmean = %f\n\tmedian = %f\n\tvariance = %f\n"
                 "\tstandard deviation = %f\n\trange = %f \t min = %f  max = %f\n",
                 rule, valnb, d.mean, d.median, d.variance, d.stddev, d.range, d.min, d.max);
    std::fprintf(statsfp, "\tconfidence interval around mean %f:\n", d.mean);
    write_half_widths(c.mean);
    std::fprintf(statsfp, "\tconfidence interval around median %lf:\n", d.median);
    write_half_widths(c.median);
    std::fputs(rule, statsfp);
}
