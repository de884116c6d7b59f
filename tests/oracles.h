// Plain reference forms that the unit tests and the fuzz targets compare the
// tool's faster code with, and a helper that captures what a writer prints.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "state/state.h"

// What strtod makes of text: skip C white space, convert, until a conversion
// fails; stop is where that happens. A NUL byte begins no number, as for the
// tool's reader.
inline std::vector<double> strtod_values(const std::string &text, long long &stop) {
    std::vector<double> values;
    const char *p = text.c_str();
    for (;;) {
        while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
            ++p;
        char *e;
        const double v = std::strtod(p, &e);
        if (e == p)
            break;
        values.push_back(v);
        p = e;
    }
    stop = p - text.c_str();
    return values;
}

// The same double: the same bits, or NaNs of the same sign (a NaN's payload
// is not compared). The reader must give strtod's NaN sign as well.
inline bool same_double(double a, double b) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The half-width exactly as the rule states it: a linear search for the
// anchor and a walk of one value at a time. REQUIRES: val sorted.
inline double walked_half_width(double level, double centre) {
    const int last = valnb - 1;
    int i = 0;
    while (i < last && !(val[i] < centre && centre <= val[i + 1]))
        ++i;
    if (i == last)
        return -1.0;
    const int count = static_cast<int>(std::floor(valnb * level));
    int lo = i, hi = i;
    for (int step = 0; step < count; ++step) {
        if (lo == 0)
            ++hi;
        else if (hi == last)
            --lo;
        else if (val[hi + 1] - centre > centre - val[lo - 1])
            --lo;
        else
            ++hi;
    }
    const double below = centre - val[lo], above = val[hi] - centre;
    return below > above ? below : above;
}

// What write(FILE *) prints.
template <class Writer> std::string captured(Writer write) {
    char *text = nullptr;
    std::size_t size = 0;
    FILE *fp = open_memstream(&text, &size);
    write(fp);
    std::fclose(fp);
    std::string s(text, size);
    std::free(text);
    return s;
}
