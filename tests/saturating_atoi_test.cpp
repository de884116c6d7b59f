// The column number from the command line: read like atoi, saturating at the
// ends of the int range instead of overflowing.
#include <gtest/gtest.h>

#include <climits>

#include "run/run.h"

TEST(SaturatingAtoi, ReadsLikeAtoiAndSaturates) {
    struct {
        const char *text;
        int value;
    } cases[] = {
        {"2", 2},
        {"3x", 3},
        {"abc", 0},
        {"-h", 0},
        {"  \t+7", 7},
        {"-4", -4},
        {"", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999999", INT_MIN},
        {"- 3", 0},
        {"(2", 0},
        {")2", 0},
        {"*2", 0},
        {",2", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(saturating_atoi(c.text), c.value) << c.text;
}
