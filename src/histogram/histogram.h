// Histogram output: the dialogue, the binned data file hdatfn and the gnuplot
// script hdemfn that plots it. Reads inter_mode and the sorted store.
#pragma once

#include <cstdio>
#include <string>

struct histogram_step {
    double step;      // bin width
    double halfstep;  // from a bin's upper bound back to its centre
};

// Interactive mode: asks whether to make the histogram and for its step.
// Non-interactive mode: the step 0.01. False when the histogram is declined
// or the step is not greater than zero (after saying so).
bool histogram_dialogue(histogram_step &hs);

// Announces hdatfn and hdemfn and writes the bins into hdatfn. Ends the run
// with status -1 when the file cannot be created or written.
void write_histogram_data(const histogram_step &hs);

// Writes one "%f %d\n" line per bin of the sorted store to fp. Each bin
// starts at the first value that did not fit into the previous one.
void write_bins(FILE *fp, const histogram_step &hs);

// Writes the gnuplot script hdemfn for the data file shorthdatfn. A script
// that cannot be written is reported on stderr but fails nothing.
void write_gnuplot_script(double step);

// name as the inside of a gnuplot double-quoted string that stands for exactly
// these bytes and makes gnuplot run nothing.
std::string gnuplot_string(const char *name);
