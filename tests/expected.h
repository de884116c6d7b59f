// Expected outputs shared by the black-box tests: the report with given
// printed figures, and the dialogue's fixed texts.
#pragma once

#include <string>
#include <vector>

inline const std::string rule = "\t------------------------------------------------------\n";

inline std::string hw_line(const char *level, const std::string &hw) {
    return std::string("\t\t") + level + (hw == "NOT FOUND" ? ": NOT FOUND\n" : ": +/- " + hw + "\n");
}

// The report with the given printed figures; the figures come from the
// hand-worked sets of the statistics unit tests.
inline std::string report(const std::string &n, const std::string &mean, const std::string &median,
                          const std::string &variance, const std::string &sd, const std::string &range,
                          const std::string &min, const std::string &max, const std::vector<std::string> &mean_hw,
                          const std::vector<std::string> &median_hw) {
    return rule + "\tnb of samples = " + n + "\n\tmean = " + mean + "\n\tmedian = " + median +
           "\n\tvariance = " + variance + "\n\tstandard deviation = " + sd + "\n\trange = " + range +
           " \t min = " + min + "  max = " + max + "\n\tconfidence interval around mean " + mean + ":\n" +
           hw_line("90", mean_hw[0]) + hw_line("95", mean_hw[1]) + hw_line("99", mean_hw[2]) +
           "\tconfidence interval around median " + median + ":\n" + hw_line("90", median_hw[0]) +
           hw_line("95", median_hw[1]) + hw_line("99", median_hw[2]) + rule;
}

// 1 2 3: mean and median 2, half-widths 1 all round.
inline const std::string one_two_three =
    report("3", "2.000000", "2.000000", "1.000000", "1.000000", "2.000000", "1.000000", "3.000000",
           {"1.000000", "1.000000", "1.000000"}, {"1.000000", "1.000000", "1.000000"});

// 1 to 10
inline const std::string one_to_ten =
    report("10", "5.500000", "5.500000", "9.166667", "3.027650", "9.000000", "1.000000", "10.000000",
           {"4.500000", "4.500000", "4.500000"}, {"4.500000", "4.500000", "4.500000"});

// An interactive run that reaches the histogram question and, with standard
// input at its end, declines.
inline const std::string ask = "Continue with histogram (produces a gnuplot .dem format) (y/n)[n] ? ";

inline std::string announce(const std::string &prefix) {
    return "histogram data file is:\t\t" + prefix + "_histogram.dat\nhistogram gnuplot file is:\t" + prefix +
           "_histogram.dem\n";
}
