// The histogram data file: one "%f %d\n" line per bin, bins in ascending
// order, no empty bins. Up to a line per value, so the lines are formatted
// with std::to_chars (the same bytes as printf in the C locale) into one buffer.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "histogram/histogram.h"
#include "run/run.h"
#include "state/state.h"

namespace {

// Longest line: "-" and 309 integer digits of the largest double, ".",
// six decimals, a blank and an int.
constexpr std::size_t maxline = 340;

char *format_bin(char *p, double centre, int count) {
    p = std::to_chars(p, p + maxline, centre, std::chars_format::fixed, 6).ptr;
    *p++ = ' ';
    p = std::to_chars(p, p + 16, count).ptr;
    *p++ = '\n';
    return p;
}

}  // namespace

void write_bins(FILE *fp, const histogram_step &hs) {
    static char buf[1 << 16];
    char *p = buf;
    auto flush = [&] {
        std::fwrite(buf, 1, static_cast<std::size_t>(p - buf), fp);
        p = buf;
    };
    // Plain double arithmetic, no tolerance: a value equal to the upper bound
    // opens the next bin, and a new bin starts at its first value.
    double upper = val[0] + hs.step;
    int count = 0;
    for (int i = 0; i < valnb; ++i) {
        if (upper > val[i]) {
            ++count;
            continue;
        }
        if (p + maxline > buf + sizeof buf)
            flush();
        p = format_bin(p, upper - hs.halfstep, count);
        upper = val[i] + hs.step;
        count = 1;
    }
    if (p + maxline > buf + sizeof buf)
        flush();
    p = format_bin(p, upper - hs.halfstep, count);
    flush();
}

void write_histogram_data(const histogram_step &hs) {
    std::printf("histogram data file is:\t\t%s\n", hdatfn);
    std::printf("histogram gnuplot file is:\t%s\n", hdemfn);
    FILE *fp = std::fopen(hdatfn, "we");
    if (fp == nullptr) {
        std::fprintf(stderr, "ERROR, fopen failed for hdatfn: %s\n", std::strerror(errno));
        std::exit(-1);
    }
    write_bins(fp, hs);
    finish_or_fail(fp, hdatfn, true);
}
