// The histogram dialogue on arbitrary standard input: whatever the answers,
// it either declines or hands over a step greater than zero with half of it
// as the half step, and the bins it leads to are written without fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "histogram/histogram.h"
#include "state/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static FILE *sink = [] {
        if (std::freopen("/dev/null", "w", stdout) == nullptr)
            std::abort();
        return std::fopen("/dev/null", "w");
    }();
    static char text[4096];
    const std::size_t n = size < sizeof text ? size : sizeof text;
    std::copy(data, data + n, text);
    FILE *in = n > 0 ? fmemopen(text, n, "r") : std::fopen("/dev/null", "r");
    if (in == nullptr)
        std::abort();
    FILE *const saved = stdin;
    stdin = in;
    inter_mode = 1;
    histogram_step hs;
    const bool made = histogram_dialogue(hs);
    stdin = saved;
    std::fclose(in);
    if (!made)
        return 0;
    if (!(hs.step > 0.0) || hs.halfstep != hs.step * 0.5)
        __builtin_trap();
    static const double samples[] = {-1.5, 0.0, 0.0, 0.1, 0.2, 0.3, 7.25, 1e9};
    valnb = 8;
    std::copy(samples, samples + 8, val);
    write_bins(sink, hs);
    return 0;
}
