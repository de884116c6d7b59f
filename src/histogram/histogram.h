// Histogram output: the dialogue, the binned data file hdatfn and the gnuplot
// script hdemfn that plots it. Reads inter_mode, the sorted store (val,
// valnb), hdatfn, shorthdatfn and hdemfn; writes no program-wide state.
#pragma once

#include <cstdio>
#include <string>

// The step of a non-interactive run, and of an answer that is no number.
inline constexpr double default_step = 0.01;

struct histogram_step {
    double step;      // bin width
    double halfstep;  // from a bin's upper bound back to its centre: step * 0.5
};

// Interactive mode: asks whether to make the histogram and for its step; an
// answer that is no number, or no answer, keeps default_step. Non-interactive
// mode: default_step. False when the histogram is declined or the step is
// not greater than zero (after saying so).
bool histogram_dialogue(histogram_step &hs);

// Announces hdatfn and hdemfn and writes the bins into hdatfn. Ends the run
// with status -1 when the file cannot be created or written.
void write_histogram_data(const histogram_step &hs);

// Writes the gnuplot script hdemfn for the data file shorthdatfn. Runs only
// once write_histogram_data has written that file. A script that cannot be
// written is reported on stderr but fails nothing.
void write_gnuplot_script(double step);

// The three functions below are the room's own parts, declared here for the
// unit tests (all three), the fuzz targets, print_figures and the stage
// benchmark (write_bins); the rooms above reach them only through the three
// above.

// Writes one "%f %d\n" line per bin of the sorted store to fp. Each bin
// starts at the first value that did not fit into the previous one. Returns
// 0, or the errno of the first write that failed, after which it writes no
// more. Lines past a first chunk may be formatted by up to three threads of
// its own, where the values open bins all along; all have ended when it
// returns, and the calling thread alone writes.
int write_bins(FILE *fp, const histogram_step &hs);

// name as the inside of a gnuplot double-quoted string that stands for exactly
// these bytes and makes gnuplot run nothing.
std::string gnuplot_string(const char *name);

// The inside of the double-quoted string by which the script names the data
// file `name` in gnuplot's working directory: gnuplot_string(name), after
// "./" when gnuplot would take the name itself for a command or a datablock.
std::string gnuplot_data_file(const char *name);
