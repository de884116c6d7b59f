// Run control: the command line, the output file names and the statistics
// stream, and the checks that every write of the run has succeeded.
#pragma once

#include <cstdio>

// Writes the usage text to standard output and ends the run with status -1.
[[noreturn]] void usage();

// atoi's reading (leading white space, an optional sign, decimal digits, 0
// when there are none), but saturating at the int limits instead of
// overflowing.
int saturating_atoi(const char *s);

// Derives DIR and STEM from origifn with dirname and basename, forms hdatfn,
// shorthdatfn and hdemfn, and sets statsfp: stdout in interactive mode, the
// newly created statsfn otherwise. Ends the run with status -1 on failure.
void initialize_file_names();

// Flushes fp, and closes it when close is set. Returns 0, or the errno of the
// write that failed.
int finish_stream(FILE *fp, bool close);

// finish_stream, ending the run with status -1 and
// "ERROR, writing <name> failed: <reason>" when a write failed.
void finish_or_fail(FILE *fp, const char *name, bool close);
