// Loading, sorting, statistics, half-widths and binning on arbitrary column
// file contents. Checks: the sort keeps every value, and the store is
// ascending with the NaNs at its end; the mean and the variance are the exact
// ones rounded once, or, where a value is not finite, the variance is the
// positive NaN; the half-widths are what the plain window walk gives; the
// report has its sixteen tab-led lines; the bins are "%f %d" lines whose
// counts add up to the number of values.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "histogram/histogram.h"
#include "oracles.h"
#include "samples/number_reader.h"
#include "state/state.h"
#include "statistics/statistics.h"

namespace {

void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

// The same bits, or NaNs of either sign, unlike same_double in oracles.h: a
// half-width's NaN comes from a subtraction, whose NaN sign depends on how
// the operands meet, which the rule for the half-widths leaves open.
bool same_half_width(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const int fd = memfd_create("column", 0);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    static char buf[64 + 1];
    number_reader reader(fd, buf, 64);
    valnb = 0;
    while (valnb < maxvalnb && reader.next(val[valnb]))
        ++valnb;
    if (valnb < 2)
        return 0;

    // The sort must be a permutation: the same bit patterns, in another order.
    static std::uint64_t before[maxvalnb], after[maxvalnb];
    std::memcpy(before, val, sizeof(double) * static_cast<std::size_t>(valnb));
    sort_samples();
    std::memcpy(after, val, sizeof(double) * static_cast<std::size_t>(valnb));
    std::sort(before, before + valnb);
    std::sort(after, after + valnb);
    check(std::equal(before, before + valnb, after));
    const int numbers = static_cast<int>(std::find_if(val, val + valnb, [](double x) { return std::isnan(x); }) - val);
    check(std::is_sorted(val, val + numbers));
    check(std::all_of(val + numbers, val + valnb, [](double x) { return std::isnan(x); }));

    static descriptive d;
    static confidence c;
    d = compute_statistics();
    if (std::all_of(val, val + valnb, [](double x) { return std::isfinite(x); }))
        check(moments_fault(val, valnb, d.mean, d.variance).empty());
    else
        check(std::isnan(d.variance) && !std::signbit(d.variance));
    c = compute_confidence(d.mean, d.median);
    for (int k = 0; k < 3; ++k) {
        check(same_half_width(c.mean[k], walked_half_width(levels[k].share, d.mean)));
        check(same_half_width(c.median[k], walked_half_width(levels[k].share, d.median)));
        check(same_half_width(c.mean[k], confidence_int(levels[k].share, d.mean)));
    }

    const std::string report = captured([](FILE *fp) {
        statsfp = fp;
        write_report(d, c);
        statsfp = stdout;
    });
    check(std::count(report.begin(), report.end(), '\n') == 16 && report.back() == '\n');
    for (std::size_t at = 0; at < report.size(); at = report.find('\n', at) + 1)
        check(report[at] == '\t');

    static const histogram_step steps[] = {{0.01, 0.005}, {1, 0.5}, {1e-9, 5e-10}, {1e300, 5e299}};
    static histogram_step hs;
    hs = steps[size % 4];
    const std::string bins = captured([](FILE *fp) { write_bins(fp, hs); });
    long total = 0, lines = 0;
    for (std::size_t at = 0; at < bins.size(); ++lines) {
        const std::size_t nl = bins.find('\n', at);
        check(nl != std::string::npos);
        const std::string line = bins.substr(at, nl - at);
        const std::size_t blank = line.rfind(' ');
        check(blank != std::string::npos && blank > 0);
        const std::string centre = line.substr(0, blank);
        check(centre == "inf" || centre == "-inf" || centre == "nan" || centre == "-nan" ||
              (centre.size() > 7 && centre[centre.size() - 7] == '.'));
        total += std::strtol(line.c_str() + blank + 1, nullptr, 10);
        at = nl + 1;
    }
    check(total == valnb && lines <= valnb + 1);
    return 0;
}
