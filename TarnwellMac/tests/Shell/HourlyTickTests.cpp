/*
 * Drives the application's hourly work on a manual clock: one test pins the moment of a tick, its
 * calls and their order, the other shows that keeping audio stops the sweep while uploads go on.
 * Both launch, age a recording through the wall clock, advance time, then read the fixture's calls
 * and the trace.
 */
#include "TarnwellMac/tests/Shell/ShellFixture.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tarnwell::test {
namespace {

namespace fs = std::filesystem;

// A recording written now, which the clock then sees as 40 days old.
void writeOldRecording(ShellFixture& f, const std::string& name)
{
    // The system stamps the file with real time, so the manual clock is set from system_clock as
    // well; 40 days is past the sweep's 30.
    std::ofstream(AudioStorage::audioDir() / name) << "RIFF";
    f.clock.setWallNow(std::chrono::system_clock::now() + std::chrono::days{40});
}

TEST(HourlyTickTest, EveryHourUploadsRetriesThenSweepsOldRecordings)
{
    ShellFixture f;
    f.launch();
    f.advance(5s); // the first retry passes
    f.calls.clear();
    writeOldRecording(f, "old.wav");
    Trace trace;

    // Five seconds have already passed since the launch, so this stops at 3599.999 s.
    f.advance(3600s - 5s - 1ms);
    EXPECT_TRUE(f.calls.empty());
    f.advance(1ms);
    const std::vector<std::string> oneTick = {"performAutoSync", "retryPendingGroq", "retryPendingGroqLLM"};
    EXPECT_EQ(f.calls, oneTick);
    EXPECT_FALSE(fs::exists(AudioStorage::audioDir() / "old.wav"));
    EXPECT_EQ(trace.count("[AudioStorage] retention OFF — cleanup removed 1 file(s) older than 30d"), 1);

    // Two more ticks: three calls since the list was cleared, and two sweeps with nothing left to
    // remove.
    f.advance(2h);
    EXPECT_EQ(f.callCount("performAutoSync"), 3u);
    EXPECT_EQ(f.callCount("retryPendingGroqLLM"), 3u);
    EXPECT_EQ(trace.count("[AudioStorage] retention OFF — cleanup removed 0 file(s) older than 30d"), 2);
}

TEST(HourlyTickTest, KeptRecordingsAreNeverSwept)
{
    ShellFixture f;
    f.defaults.set(TarnwellMacApp::retainAudioKey, true);
    Trace trace;
    f.launch();
    writeOldRecording(f, "kept.wav");

    f.advance(3h);

    EXPECT_EQ(trace.count("[AudioStorage] dir="), 1);
    EXPECT_NE(trace.indexOf("[AudioStorage] dir="), -1);
    EXPECT_NE(trace.all()[trace.indexOf("[AudioStorage] dir=")].find("retention=ON (hourly cleanup sweep skipped)"),
              std::string::npos);
    EXPECT_EQ(trace.count("[AudioStorage] retention ON — hourly cleanup sweep skipped"), 3);
    EXPECT_TRUE(fs::exists(AudioStorage::audioDir() / "kept.wav"));
    // The list was not cleared after the launch, so three calls in three hours also means the
    // launch made none.
    EXPECT_EQ(f.callCount("performAutoSync"), 3u);
}

} // namespace
} // namespace tarnwell::test
