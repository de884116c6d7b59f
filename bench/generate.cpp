// Reproducible benchmark inputs, three tab-separated columns a line, the
// values in column 2:
//   generate lognormal FILE   1,000,000 lognormal values with six decimals
//   generate duplicates FILE  1,000,000 values from about 2,000 distinct ones
//   generate lines10m FILE    10,000,000 lines of lognormal values
//   generate clustered FILE   400,000 values in [1, 2) and one 1e300, which
//                             put nearly all in one bucket of the sort's first
//                             pass, where a sort that stops splitting large
//                             buckets goes quadratic
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

int main(int argc, char *argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: generate lognormal|duplicates|lines10m|clustered FILE\n");
        return 2;
    }
    const bool dups = std::strcmp(argv[1], "duplicates") == 0;
    const bool clustered = std::strcmp(argv[1], "clustered") == 0;
    const long lines = std::strcmp(argv[1], "lines10m") == 0 ? 10000000 : clustered ? 400001 : 1000000;
    FILE *fp = std::fopen(argv[2], "w");
    if (fp == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    std::mt19937_64 rng(20261222);
    std::lognormal_distribution<double> dist(0.0, 1.0);
    std::uniform_real_distribution<double> unit(1.0, 2.0);
    for (long i = 0; i < lines; ++i) {
        double x = clustered ? (i == lines / 2 ? 1e300 : unit(rng)) : dist(rng);
        if (dups)
            x = std::round(x * 100.0) / 100.0;
        if (clustered)
            std::fprintf(fp, "%ld\t%.17g\trun%ld\n", i, x, i % 7);
        else
            std::fprintf(fp, "%ld\t%.6f\trun%ld\n", i, x, i % 7);
    }
    return std::fclose(fp) == 0 ? 0 : 1;
}
