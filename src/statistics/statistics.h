// Statistics: sorting the sample store, the descriptive statistics, the
// nearest-neighbour confidence half-widths and the report on statsfp. Sorts
// val[0..valnb) in place, writes middle, reads statsfp.
#pragma once

// Index of the median sample (odd count) or of the lower of the two middle
// samples (even count). Program-wide, but compute_statistics, which sets it,
// is its only reader in the tool; the unit tests check it.
extern int middle;

struct descriptive {
    double mean;
    double median;
    double variance;  // sample variance, divided by n - 1
    double stddev;
    double min;
    double max;
    double range;
};

// The three levels of the report, in the order the half-widths are given,
// each with the percent that labels its line.
struct level {
    double share;
    int percent;
};
inline constexpr level levels[3] = {{0.90, 90}, {0.95, 95}, {0.99, 99}};

// Half-widths at the three levels around the mean and around the median.
struct confidence {
    double mean[3];
    double median[3];
};

// Sorts val[0..valnb) ascending in place, -0.0 before 0.0; samples that are
// not a number go to the end, after all the numbers. On the way it takes the
// exact sums of the numbers, which compute_statistics reads. Large stores
// are shared among a few threads (run_tasks.h), all ended when it returns.
void sort_samples();

// REQUIRES: val sorted by sort_samples, and not changed since, valnb >= 2.
descriptive compute_statistics();

// The six half-widths: mean then median, each at 0.90, 0.95, 0.99.
confidence compute_confidence(double mean, double median);

// Writes the report's sixteen lines to statsfp (which it leaves open).
void write_report(const descriptive &d, const confidence &c);

// What follows are the room's own parts, declared here for the unit tests
// and the pipeline fuzz target (confidence_int); the rooms above reach them
// only through sort_samples, compute_statistics and compute_confidence.

struct moments {
    double mean;
    double variance;  // sample variance, divided by n - 1
};

// The exact mean and sample variance of x[0..n), in any order, each rounded
// once. Its sums are kept in a static inside it, so one call at a time.
// REQUIRES: every x finite, 2 <= n <= maxvalnb.
moments exact_moments(const double *x, int n);

// Half-width around centre of the nearest-sample window holding
// floor(valnb * level) + 1 samples; -1.0 when no window can be anchored.
// Reads the program-wide store. REQUIRES: val sorted ascending.
double confidence_int(double level, double centre);
