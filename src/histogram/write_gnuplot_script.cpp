// The gnuplot script: eight lines that plot the data file, named without its
// directory, as impulses. A file name is data, so the script names it such
// that gnuplot can take it for nothing else: it runs the text between
// backquotes inside a double-quoted string as a shell command, so the name is
// written escaped, and it takes a data file name that begins with '<' for a
// command to read from, and one that begins with '$' for a datablock, so such
// a name is written as ./NAME.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "histogram/histogram.h"
#include "state/state.h"
#include "sys/sys.h"

std::string gnuplot_string(const char *name) {
    std::string s;
    for (const char *p = name; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\' || c == '"' || c == '`') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c == '\n') {
            s += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            // gnuplot reads \0 and then up to three octal digits: with all
            // three always written, a digit that follows in the name stays a
            // digit instead of joining the escape ("\0074" would be '<').
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\0%03o", c);
            s += octal;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}

std::string gnuplot_data_file(const char *name) {
    const bool special = name[0] == '<' || name[0] == '$';
    return (special ? "./" : "") + gnuplot_string(name);
}

void write_gnuplot_script(double step) {
    FILE *fp = open_output(hdemfn);
    // Reported, but no failure of the run: the data file is already there.
    // The variable's name in the message is kept: the manual gives these words.
    if (fp == nullptr) {
        std::fprintf(stderr, "ERROR, fopen failed for hdemfn: %s\n", std::strerror(errno));
        return;
    }
    std::fprintf(fp,
                 "\tset title  \"Histogram\"\n"
                 "\tset xlabel \"value\"\n"
                 "\tset ylabel \"number of samples per %f interval\"\n"
                 "\tset autoscale\n"
                 "\tset nolabel\n"
                 "\tset grid\n"
                 "\tplot [] [0:] \"%s\" with impulses\n"
                 "\tpause -1 \"Hit return to continue\" \n",
                 step, gnuplot_data_file(shorthdatfn).c_str());
    const int err = finish_stream(fp, true);
    if (err != 0)
        std::fprintf(stderr, write_failed, hdemfn, std::strerror(err));
}
