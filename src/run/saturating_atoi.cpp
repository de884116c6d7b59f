// The column number from the first argument.
#include <climits>

#include "run/run.h"

int saturating_atoi(const char *s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        ++s;
    // Accumulated as a negative number, whose range reaches INT_MIN.
    long long n = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        if (n > LLONG_MIN / 100)
            n = n * 10 - (*s - '0');
    if (negative)
        return n < INT_MIN ? INT_MIN : static_cast<int>(n);
    return -n > INT_MAX ? INT_MAX : static_cast<int>(-n);
}
