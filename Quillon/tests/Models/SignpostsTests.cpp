/*
 * Checks signposted intervals through the log entries they produce. Signposting is a process-wide
 * switch, so one test turns it on for its own scope and the other relies on it being off.
 */
#include "Quillon/Utilities/Signposts.hpp"

#include "Platform/Foundation/LogCapture.hpp"

#include <gtest/gtest.h>

namespace {

// Restores the off state on every way out of the test, including an early return from a failed
// ASSERT.
struct SignpostsEnabled {
    SignpostsEnabled() { platform::Signposter::setEnabled(true); }
    ~SignpostsEnabled() { platform::Signposter::setEnabled(false); }
};

} // namespace

TEST(Signposts, SecondEndOfAnIntervalIsReported)
{
    const SignpostsEnabled enabled;
    const platform::LogCapture capture;
    const auto& signposter = quillon::Signposts::transcribeTask();
    const auto interval = signposter.beginInterval("Decode");
    signposter.endInterval("Decode", interval);
    signposter.endInterval("Decode", interval);

    const auto entries = capture.entries();
    // One entry each for the begin, the valid end and the repeated end; the indexing below needs
    // all three.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].subsystem, "com.bracken.quillon");
    EXPECT_EQ(entries[0].category, "TranscribeTask");
    EXPECT_EQ(entries[1].message.find("Interval already ended"), std::string::npos);
    EXPECT_NE(entries[2].message.find("[Error] Interval already ended"), std::string::npos);
}

TEST(Signposts, DisabledSignpostsEmitNothingAndLeaveTheStateOpen)
{
    const platform::LogCapture capture;
    const auto& signposter = quillon::Signposts::audioEncoding();
    const auto interval = signposter.beginInterval("EncodeAudio");
    signposter.endInterval("EncodeAudio", interval);
    EXPECT_TRUE(capture.entries().empty());
    // The ended flag sits behind a pointer, so even a const interval can be closed. With signposts
    // off, ending must leave it untouched.
    EXPECT_FALSE(interval.ended->load());
}
