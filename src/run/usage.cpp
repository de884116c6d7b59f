// The usage text, for tallivo -h and after a bad command line. It ends the
// run as a failure does, on standard output.
#include <cstdio>

#include "run/run.h"
#include "sys/sys.h"

// Hands the whole help text to fail in a single call, so the message, its stream and the end of
// the run are all settled there and nothing is left to do here.
void usage() {
    // The text goes in as the argument of "%s", not as the format, so a percent sign added to it
    // later prints as it stands. The adjacent literals join into one string, so a comma between
    // two of them would pass extra arguments and cut the output short. The call must not return,
    // since usage is declared [[noreturn]] and running off its end would be undefined.
    fail(stdout, "%s",
         "\n"
         "    tallivo - version 1.2 - July 23rd, 2003\n"
         "\t\n"
         "\tCopyright (C) the tallivo developers.\n"
         "\tThis is free software: you may copy, change and share it.\n"
         "\tIt comes with no warranty, to the extent permitted by law.\n"
         "\tReport problems to the tallivo developers.\n"
         "\t\n"
         "    usage: tallivo col if [noninter]\n"
         "\tcol\t column to consider in the input file (first column is 1).\n"
         "\tif\t the input file.\n"
         "\tnoninter run tallivo in non-interactive mode (false by default).\n"
         "\t\t If set, no user interaction is required, and the statistics\n"
         "\t\t and histogram files are produced using the default\n"
         "\t\t parameters. Files are written to the same directory as if.\n"
         "\t\n"
         "    This tool calculates various descriptive statistics on a set of\n"
         "    samples stored in a text file: mean, median, variance, standard\n"
         "    deviation, confidence interval around the mean and median. It can\n"
         "    also produce an histogram of the samples. In that case, be careful\n"
         "    at the step value used, since this parameter may dramatically\n"
         "    change the results.\n"
         "    \n"
         "    \n");
}
