// Expected outputs shared by the black-box tests: the report with given
// printed figures, and the dialogue's fixed texts.
#pragma once

#include <charconv>
#include <string>
#include <vector>

// The lines "from\n" to "to\n".
inline std::string numbers(int from, int to) {
    std::string s(static_cast<std::size_t>(to - from + 1) * 12, '\0');
    char *at = s.data();
    for (int i = from; i <= to; ++i) {
        at = std::to_chars(at, at + 11, i).ptr;
        *at++ = '\n';
    }
    s.resize(static_cast<std::size_t>(at - s.data()));
    return s;
}

inline const std::string rule = "\t------------------------------------------------------\n";

inline std::string hw_line(const char *level, const std::string &hw) {
    return std::string("\t\t") + level + (hw == "NOT FOUND" ? ": NOT FOUND\n" : ": +/- " + hw + "\n");
}

// The printed figures of a report; each list of half-widths holds those at
// 90, 95 and 99, "NOT FOUND" where no window is anchored. The figures come
// from the hand-worked sets of the statistics unit tests.
struct figures {
    std::string n, mean, median, variance, sd, range, min, max;
    std::vector<std::string> mean_hw, median_hw;
};

inline std::string report(const figures &f) {
    return rule + "\tnb of samples = " + f.n + "\n\tmean = " + f.mean + "\n\tmedian = " + f.median +
           "\n\tvariance = " + f.variance + "\n\tstandard deviation = " + f.sd + "\n\trange = " + f.range +
           " \t min = " + f.min + "  max = " + f.max + "\n\tconfidence interval around mean " + f.mean + ":\n" +
           hw_line("90", f.mean_hw[0]) + hw_line("95", f.mean_hw[1]) + hw_line("99", f.mean_hw[2]) +
           "\tconfidence interval around median " + f.median + ":\n" + hw_line("90", f.median_hw[0]) +
           hw_line("95", f.median_hw[1]) + hw_line("99", f.median_hw[2]) + rule;
}

// 1 2 3: mean and median 2, half-widths 1 all round.
inline const std::string one_two_three = report({.n = "3",
                                                 .mean = "2.000000",
                                                 .median = "2.000000",
                                                 .variance = "1.000000",
                                                 .sd = "1.000000",
                                                 .range = "2.000000",
                                                 .min = "1.000000",
                                                 .max = "3.000000",
                                                 .mean_hw = {"1.000000", "1.000000", "1.000000"},
                                                 .median_hw = {"1.000000", "1.000000", "1.000000"}});

// 1 to 10
inline const std::string one_to_ten = report({.n = "10",
                                              .mean = "5.500000",
                                              .median = "5.500000",
                                              .variance = "9.166667",
                                              .sd = "3.027650",
                                              .range = "9.000000",
                                              .min = "1.000000",
                                              .max = "10.000000",
                                              .mean_hw = {"4.500000", "4.500000", "4.500000"},
                                              .median_hw = {"4.500000", "4.500000", "4.500000"}});

// The data file of 1 2 3 with the default step.
inline const std::string dat123 = "1.005000 1\n2.005000 1\n3.005000 1\n";

// What a run that reads 1,000,000 values prints before its report.
inline const std::string limit_warning = "WARNING: limited to 1000000 values, remaining lines ignored\n";

// An interactive run that reaches the histogram question and, with standard
// input at its end, declines.
inline const std::string ask = "Continue with histogram (produces a gnuplot .dem format) (y/n)[n] ? ";

inline std::string announce(const std::string &prefix) {
    return "histogram data file is:\t\t" + prefix + "_histogram.dat\nhistogram gnuplot file is:\t" + prefix +
           "_histogram.dem\n";
}
