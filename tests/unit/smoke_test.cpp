/*
 * Checks that prox code links and runs, using one call.
 */
#include <gtest/gtest.h>
#include "prox/prox.h"
// Only x[0] is compared, exactly: input 3 gives 2.
TEST(Smoke, Builds) { double x[2], y[2] = {3, 1}; proxTwoLayers(x, y, 1, 0); EXPECT_EQ(x[0], 2.0); }
