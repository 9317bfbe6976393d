/*
 * Checks that work posted to the shared inline executor has already run when post() returns.
 */
#include "Platform/Runtime/InlineExecutor.hpp"

#include <gtest/gtest.h>

TEST(InlineExecutor, RunsWorkBeforePostReturns)
{
    int runs = 0;
    platform::InlineExecutor::shared().post([&] { ++runs; });
    EXPECT_EQ(runs, 1);
}
