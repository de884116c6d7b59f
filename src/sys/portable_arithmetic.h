// What keeps the double arithmetic of every stage to the same bytes on every
// CPU: no excess precision, and one sign for the NaN an operation makes.
#pragma once

#include <cfloat>
#include <cmath>
#include <limits>

// With excess precision (i386's x87 unit, FLT_EVAL_METHOD 2) sums and
// products keep more bits than a double and round differently; the build
// gives such a target SSE2 arithmetic instead (-msse2 -mfpmath=sse).
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must be evaluated in double precision");

// r, the result of an operation on a and b, with its NaN fixed: a NaN made
// from two numbers (inf - inf, 0 * inf) is the positive one, since the sign
// the hardware gives it differs between CPUs (x86 sets it, aarch64 and s390x
// do not); a NaN operand is propagated as it is, the first one where both
// are, since CPUs differ in which of two they pass on.
inline double portable_nan(double r, double a, double b) {
    if (!std::isnan(r))
        return r;
    if (std::isnan(a))
        return a;
    if (std::isnan(b))
        return b;
    return std::numeric_limits<double>::quiet_NaN();
}
