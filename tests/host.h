// What the unit tests and the black-box tests alike take from the machine
// they run on: the bytes of a file, and whether there is a gnuplot to run.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// The bytes of any file, or "" when it cannot be read.
inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether the shell finds gnuplot, as it must for the tests that run it.
inline bool gnuplot_installed() { return std::system("command -v gnuplot >/dev/null 2>&1") == 0; }
