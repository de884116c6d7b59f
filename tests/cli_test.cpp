#include <gtest/gtest.h>
#include "harness.h"
TEST(Cli, Placeholder) {}
