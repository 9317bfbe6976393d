/*
 * Checks how the vector instruction level in use is chosen and limited. A table gives
 * cappedVectorLevel an environment value and a processor level, so the outcomes do not depend on
 * the machine running the test. Level names must survive a round trip, and scoped VectorLevelCap
 * objects must lower the level in use and then restore it.
 */
#include "Platform/Foundation/VectorLevel.hpp"

#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Foundation/VectorLevelCap.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

struct CapCase {
    const char* value; // nullptr: unset
    VectorLevel processor;
    VectorLevel expected;
    // True where the value names no level, so that a log entry must mention the variable.
    bool logged;
    const char* reason;
};

const CapCase kCapCases[] = {
    {nullptr, VectorLevel::avx512BFloat16, VectorLevel::avx512BFloat16, false, "unset: the processor's level"},
    {"", VectorLevel::avx2, VectorLevel::avx2, false, "empty counts as unset"},
    {"avx2", VectorLevel::avx512BFloat16, VectorLevel::avx2, false, "a cap below the processor is taken"},
    {"portable", VectorLevel::avx2, VectorLevel::portable, false, "the lowest cap"},
    {"avx512", VectorLevel::avx512BFloat16, VectorLevel::avx512, false, "AVX-512 without the bfloat16 products"},
    {"avx512-bf16", VectorLevel::avx2, VectorLevel::avx2, false,
     "a cap above the processor stays at what it has, never enabling missing instructions"},
    {"avx512-bf16", VectorLevel::avx512BFloat16, VectorLevel::avx512BFloat16, false, "the highest cap caps nothing"},
    {"AVX2", VectorLevel::avx512, VectorLevel::avx512, true, "names are exact: a wrong case is an error, ignored"},
    {"sse4", VectorLevel::avx2, VectorLevel::avx2, true, "a level we have no path for is an error, ignored"},
    {"avx2 ", VectorLevel::avx512, VectorLevel::avx512, true, "trailing space: no level, ignored"},
};

TEST(VectorLevel, TheVariableCapsTheProcessorsLevelAndABadValueIsLoggedAndIgnored)
{
    for (const CapCase& c : kCapCases) {
        SCOPED_TRACE(c.reason);
        Env::Values values;
        // A null value leaves the variable out of the map, which is how the table expresses unset.
        if (c.value != nullptr) values[kVectorLevelVariable] = c.value;
        // A new capture for each row keeps an earlier row's message from counting here.
        const LogCapture capture;
        EXPECT_EQ(cappedVectorLevel(Env::fromMap(values), c.processor), c.expected);
        // Checked both ways: a bad name must be reported, and a valid cap must stay silent even
        // when it is above the processor's level.
        EXPECT_EQ(capture.contains(kVectorLevelVariable), c.logged);
    }
}

TEST(VectorLevel, EveryNameReadsBackAsItsLevel)
{
    for (const VectorLevel level :
         {VectorLevel::portable, VectorLevel::avx2, VectorLevel::avx512, VectorLevel::avx512BFloat16}) {
        EXPECT_EQ(vectorLevelNamed(nameOf(level)), level) << nameOf(level);
    }
}

// A cap lowers the level in use and never raises it: nested caps keep the lowest, and each
// brings back what was in use before it.
TEST(VectorLevelCap, LowersButNeverRaisesAndRestoresOnDestruction)
{
    // The starting level differs between machines, so it is bounded by the processor's and
    // remembered for the last check.
    const VectorLevel before = vectorLevel();
    EXPECT_LE(before, processorVectorLevel());
    {
        const VectorLevelCap portable(VectorLevel::portable);
        EXPECT_EQ(vectorLevel(), VectorLevel::portable);
        EXPECT_FALSE(vectorLevelReaches(VectorLevel::avx2));
        {
            const VectorLevelCap higher(VectorLevel::avx512BFloat16);
            EXPECT_EQ(vectorLevel(), VectorLevel::portable);
        }
        // Ending the inner cap must give back portable, the level in use when it began, not the
        // processor's.
        EXPECT_EQ(vectorLevel(), VectorLevel::portable);
    }
    EXPECT_EQ(vectorLevel(), before);
}

} // namespace
} // namespace platform
