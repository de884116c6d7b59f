#include "state/state.h"

double val[maxvalnb];
int valnb;

char origifn[fnsize];
char tmpfn[fnsize];
char hdatfn[fnsize];
char shorthdatfn[fnsize];
char hdemfn[fnsize];
char statsfn[fnsize];

int inter_mode = 1;
FILE *statsfp = stdout;
