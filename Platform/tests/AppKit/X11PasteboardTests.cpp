#include "TestSupport/Desktop/DesktopSession.hpp"

#include "Platform/AppKit/X11Pasteboard.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

using platform::Pasteboard;
using platform::PasteboardRepresentation;
using platform::X11Pasteboard;

namespace {

std::string pngLike(std::size_t size)
{
    std::string bytes = "\x89PNG\r\n\x1a\n";
    bytes.reserve(size);
    for (std::size_t i = bytes.size(); i < size; ++i) {
        bytes += static_cast<char>((i * 131) % 251);
    }
    return bytes;
}

// A flag a callback sets from another thread, awaited with a bound.
class Signal {
public:
    void raise()
    {
        const std::lock_guard lock(mutex_);
        raised_ = true;
        changed_.notify_all();
    }
    bool wait()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

} // namespace

TEST(X11PasteboardTests, AnotherClientGetsEveryFormatIncludingLargeOnesAndTheFetchIsCounted)
{
    TARNWELL_START_DESKTOP(desktop, {});
    X11Pasteboard owner(desktop->display());
    X11Pasteboard reader(desktop->display());
    const Pasteboard::Contents contents = {
        PasteboardRepresentation::bytes("UTF8_STRING", "grüße"),
        PasteboardRepresentation::bytes("image/png", pngLike(3 * 1024 * 1024 + 17)), // sent in increments
    };
    const auto ours = owner.setContents(contents);
    Signal fetched;
    owner.whenRead(ours, 0, [&] { fetched.raise(); });

    EXPECT_EQ(reader.snapshot(), contents);
    EXPECT_TRUE(fetched.wait());
    EXPECT_GE(owner.readCount(ours), 1u);
    EXPECT_EQ(reader.string(), "grüße");
    EXPECT_EQ(owner.changeCount(), ours);
}

TEST(X11PasteboardTests, TakingTheClipboardEndsTheFormerOwnersContent)
{
    TARNWELL_START_DESKTOP(desktop, {});
    X11Pasteboard first(desktop->display());
    X11Pasteboard second(desktop->display());
    const auto firstCount = first.setString("first");
    second.setString("second");
    EXPECT_EQ(first.string(), "second");
    EXPECT_NE(first.changeCount(), firstCount); // the owner has been told it lost the clipboard
    EXPECT_EQ(first.readCount(firstCount), 0u);

    second.setContents({});
    EXPECT_EQ(first.snapshot(), Pasteboard::Contents{});
    EXPECT_EQ(first.string(), std::nullopt);
}

TEST(X11PasteboardTests, ContentsServedHereAndReadFromOtherProgramsMatchTheirBytes)
{
    TARNWELL_START_DESKTOP(desktop, {});
    const auto xclip = desktop_test::findExecutable("xclip");
    if (!xclip) {
        GTEST_SKIP() << "xclip is not installed (scripts/setup installs it)";
    }
    X11Pasteboard pasteboard(desktop->display());
    const std::string image = pngLike(600 * 1024);
    const auto ownCount = pasteboard.setContents({PasteboardRepresentation::bytes("image/png", image)});
    {
        desktop_test::ChildProcess out({*xclip, "-selection", "clipboard", "-o", "-t", "image/png"},
                                       desktop->environment());
        const auto received = out.readAll(std::chrono::seconds(10));
        ASSERT_TRUE(received);
        EXPECT_EQ(received->size(), image.size());
        EXPECT_TRUE(*received == image);
    }

    // And what another program owns comes back whole.
    const std::string theirs = pngLike(300 * 1024 + 1);
    const auto file = std::filesystem::temp_directory_path() / ("tarnwell-clip-" + std::to_string(getpid()) + ".png");
    std::ofstream(file, std::ios::binary) << theirs;
    desktop_test::ChildProcess in(
        {*xclip, "-verbose", "-selection", "clipboard", "-t", "image/png", "-i", file.string()},
        desktop->environment());
    ASSERT_TRUE(in.waitForLine("Waiting for selection requests", std::chrono::seconds(10)));
    // xclip says so before its ownership request has left its buffer: wait until ours ends.
    const auto deadline = desktop_test::Clock::now() + std::chrono::seconds(10);
    while (pasteboard.changeCount() == ownCount && desktop_test::Clock::now() < deadline) {
        pollfd none{.fd = -1, .events = 0, .revents = 0};
        poll(&none, 0, 5);
    }
    ASSERT_NE(pasteboard.changeCount(), ownCount);
    std::filesystem::remove(file);
    const auto taken = pasteboard.snapshot();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken.front().type, "image/png");
    const std::string got(taken.front().data.begin(), taken.front().data.end());
    EXPECT_EQ(got.size(), theirs.size());
    const auto mismatch = std::mismatch(got.begin(), got.end(), theirs.begin(), theirs.end());
    EXPECT_TRUE(got == theirs) << "first difference at " << (mismatch.first - got.begin());
}
