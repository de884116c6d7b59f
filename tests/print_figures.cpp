// print_figures [SETS]: the figures of SETS seeded random sets (3000 by
// default), exact to the bit, for tests/cross_compare.sh to compare between
// CPUs: per set one line of the hexadecimal bits of the mean, median,
// variance, standard deviation, minimum, maximum, range and six half-widths
// (a NaN as nan or -nan), then the set's histogram data file at one of a few
// steps. The sets are
// made from the generator's bits with exact operations alone (no libm), so
// that every CPU makes the same ones. Each mean and variance is checked
// against the exact oracle on the CPU itself too; a fault is printed and
// ends the run with status 1.
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "histogram/histogram.h"
#include "oracles.h"
#include "state/state.h"
#include "statistics/statistics.h"

namespace {

std::mt19937_64 rng(21);

// A double with a biased exponent in [lo, hi], of either sign.
double any_finite(unsigned lo, unsigned hi) {
    const std::uint64_t e = lo + rng() % (hi - lo + 1);
    return std::bit_cast<double>((rng() & 0x800fffffffffffff) | e << 52);
}

// inf, -inf, or a quiet NaN of either sign, with or without a payload.
double not_finite() {
    switch (rng() % 4) {
    case 0:
        return INFINITY;
    case 1:
        return -INFINITY;
    default:
        return std::bit_cast<double>((rng() & 0x8000000000000fff) | 0x7ff8000000000000);
    }
}

std::vector<double> random_set(int set) {
    const int kind = set % 6;
    const int n = 2 + static_cast<int>(rng() % (kind == 5 ? 400 : 60));
    std::vector<double> v(static_cast<std::size_t>(n));
    // one draw a statement: the order in which arguments are evaluated
    // differs between compilers' targets
    const double significand = 1.0 + static_cast<double>(rng() % 1000) / 1000;
    const double offset = std::ldexp(significand, static_cast<int>(rng() % 64));
    std::vector<double> pool(4);
    for (double &x : pool)
        x = any_finite(1000, 1100);
    for (int i = 0; i < n; ++i) {
        double &x = v[static_cast<std::size_t>(i)];
        switch (kind) {
        case 0:  // every magnitude
            x = any_finite(0, 2046);
            break;
        case 1:  // a large common offset, as timestamps have, with six decimals
            x = offset + static_cast<double>(rng() % 2000000) / 1e6;
            break;
        case 2:  // values that cancel
            x = i % 2 == 1 ? -v[static_cast<std::size_t>(i - 1)] : any_finite(0, 2046);
            break;
        case 3:  // subnormals beside values near the largest
            x = rng() % 2 == 0 ? any_finite(0, 3) : any_finite(2040, 2046);
            break;
        case 4:  // numbers among infinities and NaNs
            x = rng() % 3 == 0 ? not_finite() : static_cast<double>(rng() % 100) - 50;
            break;
        default:  // a few values many times over
            x = pool[rng() % pool.size()];
            break;
        }
    }
    return v;
}

// A NaN as far as an output can show it: that it is one, and its sign. Its
// payload is the CPU's own (MIPS's legacy quiet NaN is 0x7ff7ffffffffffff
// where x86-64 makes 0x7ff8000000000000), and nothing prints it.
void print_bits(double x) {
    if (std::isnan(x))
        std::printf(std::signbit(x) ? " -nan" : " nan");
    else
        std::printf(" %016" PRIx64, std::bit_cast<std::uint64_t>(x));
}

}  // namespace

int main(int argc, char *argv[]) {
    const int sets = argc > 1 ? std::atoi(argv[1]) : 3000;
    for (int set = 0; set < sets; ++set) {
        const std::vector<double> v = random_set(set);
        valnb = static_cast<int>(v.size());
        std::copy(v.begin(), v.end(), val);
        sort_samples();
        const descriptive d = compute_statistics();
        const confidence c = compute_confidence(d.mean, d.median);
        std::printf("set %d n %d", set, valnb);
        for (double x : {d.mean, d.median, d.variance, d.stddev, d.min, d.max, d.range})
            print_bits(x);
        for (int k = 0; k < 3; ++k) {
            print_bits(c.mean[k]);
            print_bits(c.median[k]);
        }
        std::printf("\n");
        if (std::isfinite(val[0]) && std::isfinite(val[valnb - 1])) {
            const std::string fault = moments_fault(val, valnb, d.mean, d.variance);
            if (!fault.empty()) {
                std::printf("set %d: %s\n", set, fault.c_str());
                return 1;
            }
        }
        const double steps[] = {d.range / 7, 0.01, 1e-9, 1, INFINITY};
        const double step = steps[rng() % 5];
        if (step > 0) {
            std::fflush(stdout);
            write_bins(stdout, {step, step * 0.5});
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
