// Run control, the top room: the command line, the run sequence (main.cpp),
// the output file names and the statistics stream.
#pragma once

// Writes the usage text to standard output and ends the run with status -1.
[[noreturn]] void usage();

// atoi's reading (leading white space, an optional sign, decimal digits, 0
// when there are none), but saturating at the int limits instead of
// overflowing.
int saturating_atoi(const char *s);

// Derives DIR and STEM from origifn with dirname and basename, forms hdatfn,
// shorthdatfn and hdemfn, and sets statsfp: stdout in interactive mode, the
// newly created statsfn otherwise. Reads origifn and inter_mode; writes the
// four names and statsfp. Ends the run with status -1 on failure.
void initialize_file_names();
