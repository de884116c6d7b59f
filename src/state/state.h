// Program-wide state of one tallivo run. Every stage reads and writes these
// directly (each room's header says which); they live for the whole process
// and are defined in state.cpp.
#pragma once

#include <cstdio>

inline constexpr int maxvalnb = 1000000;  // capacity of val
inline constexpr int fnsize = 256;        // every file name buffer; names hold at most 255 characters

extern double val[maxvalnb];  // samples: input order after loading, ascending once sorted
extern int valnb;             // values held in val; at least 2 once loading has succeeded

extern char origifn[fnsize];      // input path, from the command line
extern char tmpfn[fnsize];        // column file: /tmp/tallivo_tmp_<pid>, or _<pid>_XXXXXX beside a taken one
extern char hdatfn[fnsize];       // histogram data file: DIR/STEM_histogram.dat
extern char shorthdatfn[fnsize];  // the same without DIR, as the gnuplot script names it
extern char hdemfn[fnsize];       // gnuplot script: DIR/STEM_histogram.dem
extern char statsfn[fnsize];      // statistics file DIR/STEM_stats.txt; non-interactive runs only

extern int inter_mode;  // 1 interactive (the default), 0 with "noninter"
extern FILE *statsfp;   // report stream: stdout, or the statistics file when non-interactive
