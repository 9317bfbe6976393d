#include "../App/EditCaptureFixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarnwell::test {
namespace {

// The key listener and the accessibility bus call in on threads of their own while a field is
// watched; their news reaches the session only through the main executor.
TEST(EditCaptureStressTest, KeyPressesAndFocusNewsFromOtherThreadsReachTheWatchOnlyOnTheMainExecutor)
{
    constexpr int eachThread = 300;
    EditCaptureFixture f;
    f.pasteAndObserve("hello"); // t = 0.5 s

    std::atomic<int> delivered{0};
    std::jthread keyboard([&] {
        for (int i = 0; i < eachThread; ++i) {
            f.keys.press({.key = "a"});
            delivered.fetch_add(1);
        }
    });
    std::jthread bus([&] {
        for (int i = 0; i < eachThread; ++i) {
            // The focus stays on the watched field: news, but no change.
            f.accessibility.moveFocus(f.field, EditCaptureFixture::editorPid);
            delivered.fetch_add(1);
        }
    });
    f.main.runUntil([&] { return delivered.load() == 2 * eachThread; });
    keyboard.join();
    bus.join();
    f.main.runUntilIdle();
    EXPECT_EQ(f.record().observationEndReason, std::nullopt);

    // The last key rests 0.4 s, then the idle timer runs its 25 s.
    f.advance(25s);
    EXPECT_EQ(f.record().observationEndReason, std::nullopt);
    f.advance(400ms);
    EXPECT_EQ(f.record().observationEndReason, "idleTimeout");
    EXPECT_EQ(f.ended(), (platform::UserDefaults::IntegerMap{{"idleTimeout", 1}}));
}

} // namespace
} // namespace tarnwell::test
