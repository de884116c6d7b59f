// One micro-benchmark per stage of a run, each at 1,000,000 values, so that a
// slow stage is found by name: number reading, sorting (and a clustered set
// of 400,001 that needs a second pass in one bucket), statistics,
// half-widths and the histogram data file's formatting; and the plain
// alternatives that the sort and the formatting were chosen against.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "histogram/histogram.h"
#include "samples/number_reader.h"
#include "state/state.h"
#include "statistics/statistics.h"

namespace {

// 1,000,000 lognormal values with six decimals, seeded.
const std::vector<double> &lognormal() {
    static const std::vector<double> values = [] {
        std::mt19937_64 rng(42);
        std::lognormal_distribution<double> dist(0.0, 1.0);
        std::vector<double> v(maxvalnb);
        for (double &x : v)
            x = std::round(dist(rng) * 1e6) / 1e6;
        return v;
    }();
    return values;
}

// 400,000 values in [1, 2) and one 1e300: one bucket of the first pass
// holds nearly all of them, and must be split again.
const std::vector<double> &clustered() {
    static const std::vector<double> values = [] {
        std::mt19937_64 rng(42);
        std::uniform_real_distribution<double> unit(1.0, 2.0);
        std::vector<double> v(400001);
        for (double &x : v)
            x = unit(rng);
        v[200000] = 1e300;
        return v;
    }();
    return values;
}

int column_file() {
    static const int fd = [] {
        std::string text;
        char line[64];
        for (double x : lognormal())
            text.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "%.6f\n", x)));
        const int f = memfd_create("column", 0);
        if (write(f, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            std::abort();
        return f;
    }();
    return fd;
}

void load_unsorted() {
    std::copy(lognormal().begin(), lognormal().end(), val);
    valnb = maxvalnb;
}

void BM_read_numbers(benchmark::State &state) {
    static char buf[(1 << 18) + 1];
    for (auto _ : state) {
        lseek(column_file(), 0, SEEK_SET);
        number_reader reader(column_file(), buf, 1 << 18);
        int n = 0;
        while (n < maxvalnb && reader.next(val[n]))
            ++n;
        benchmark::DoNotOptimize(n);
    }
}

// The same column as BM_read_numbers, from memory, each number by strtod.
void BM_strtod(benchmark::State &state) {
    static const std::string text = [] {
        std::string t(static_cast<std::size_t>(lseek(column_file(), 0, SEEK_END)), '\0');
        if (pread(column_file(), t.data(), t.size(), 0) != static_cast<ssize_t>(t.size()))
            std::abort();
        return t;
    }();
    for (auto _ : state) {
        const char *p = text.c_str();
        char *after;
        int n = 0;
        while (n < maxvalnb) {
            val[n] = std::strtod(p, &after);
            if (after == p)
                break;
            p = after;
            ++n;
        }
        benchmark::DoNotOptimize(n);
    }
}

void BM_sort(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        load_unsorted();
        state.ResumeTiming();
        sort_samples();
    }
}

void BM_sort_clustered(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(clustered().begin(), clustered().end(), val);
        valnb = static_cast<int>(clustered().size());
        state.ResumeTiming();
        sort_samples();
    }
}

void BM_statistics(benchmark::State &state) {
    load_unsorted();
    sort_samples();
    for (auto _ : state)
        benchmark::DoNotOptimize(compute_statistics());
}

void BM_half_widths(benchmark::State &state) {
    load_unsorted();
    sort_samples();
    const descriptive d = compute_statistics();
    for (auto _ : state)
        benchmark::DoNotOptimize(compute_confidence(d.mean, d.median));
}

// Step 1e-9: one line per distinct value, the data file's largest form.
void BM_histogram_format(benchmark::State &state) {
    load_unsorted();
    sort_samples();
    FILE *sink = std::fopen("/dev/null", "w");
    for (auto _ : state)
        write_bins(sink, {1e-9, 5e-10});
    std::fclose(sink);
}

// The default step: a few thousand lines, each of many values.
void BM_histogram_default(benchmark::State &state) {
    load_unsorted();
    sort_samples();
    FILE *sink = std::fopen("/dev/null", "w");
    for (auto _ : state)
        write_bins(sink, {default_step, default_step / 2});
    std::fclose(sink);
}

void BM_std_sort(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        load_unsorted();
        state.ResumeTiming();
        std::sort(val, val + valnb);
    }
}

// The same bins as BM_histogram_format, each line by fprintf.
void BM_histogram_fprintf(benchmark::State &state) {
    load_unsorted();
    sort_samples();
    FILE *sink = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        double upper = val[0] + 1e-9;
        int count = 0;
        for (int i = 0; i < valnb; ++i) {
            if (upper > val[i]) {
                ++count;
                continue;
            }
            std::fprintf(sink, "%f %d\n", upper - 5e-10, count);
            upper = val[i] + 1e-9;
            count = 1;
        }
        std::fprintf(sink, "%f %d\n", upper - 5e-10, count);
    }
    std::fclose(sink);
}

}  // namespace

BENCHMARK(BM_read_numbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_strtod)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sort_clustered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_statistics)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_half_widths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_histogram_format)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_histogram_default)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_std_sort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_histogram_fprintf)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
