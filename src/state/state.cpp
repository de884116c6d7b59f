// The program-wide state declared in state.h, with its initial values.
#include "state/state.h"

alignas(1 << 21) double val[maxvalnb];  // on a huge-page boundary, for the hint in load_column.cpp
int valnb;

char origifn[fnsize];
char tmpfn[fnsize];
char hdatfn[fnsize];
char shorthdatfn[fnsize];
char hdemfn[fnsize];
char statsfn[fnsize];

int inter_mode = 1;
FILE *statsfp = stdout;
