// Qt before Xlib, whose macros (Status, None) break Qt's headers.
#include "TestSupport/Desktop/HeldScreenshot.hpp"

#include "TestSupport/Desktop/ClipboardApplication.hpp"
#include "TestSupport/Desktop/DesktopSession.hpp"

#include "Platform/AppKit/MappedBytes.hpp"
#include "Platform/AppKit/X11Pasteboard.hpp"
#include "Platform/AppKit/X11PasteboardImages.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using desktop_test::ClipboardApplication;
using platform::MappedBytes;
using platform::X11Pasteboard;

namespace {

constexpr auto lossLimit = std::chrono::seconds(10);

// Every target of `contents` fetched by `reader`, one by one or in one MULTIPLE request; the size
// served of each encoding made from another (its names counted once), by encoding.
std::map<std::string, std::size_t> madeEncodingsServed(ClipboardApplication& reader,
                                                       const platform::Pasteboard::Contents& contents, bool multiple)
{
    std::vector<std::string> targets;
    for (const auto& representation : contents) {
        targets.push_back(representation.type);
    }
    std::vector<std::optional<std::vector<unsigned char>>> served;
    if (multiple) {
        served = reader.fetchMultiple(targets).value_or(decltype(served)(targets.size()));
    } else {
        for (const auto& target : targets) {
            served.push_back(reader.fetch(target));
        }
    }
    std::map<std::string, std::size_t> sizes;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!contents[i].madeFrom.empty() && served[i]) {
            sizes[platform::imageEncoding(targets[i])] = served[i]->size();
        }
    }
    return sizes;
}

} // namespace

// The encodings a screenshot on our clipboard is made in live in mapped memory of their own, which
// is unmapped once another client takes the clipboard, however a reader asked for them: no heap is
// left holding them, whatever the allocator's thresholds.
TEST(X11PasteboardMemoryTests, AScreenshotsEncodingsAreUnmappedOnceAnotherClientTakesTheClipboard)
{
    TARNWELL_START_DESKTOP(desktop, {});
    const auto screenshot = desktop_test::heldScreenshot(desktop_test::screenshotImage(1280, 720));
    const struct {
        bool multiple;
        const char* reason;
    } cases[] = {
        {false, "fetched target by target, as an application pastes"},
        {true, "fetched in one MULTIPLE request, as a clipboard manager saves"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const std::size_t before = MappedBytes::mappedInProcess();
        X11Pasteboard owner(desktop->display());
        X11Pasteboard another(desktop->display());
        const auto ours = owner.setContents(screenshot);
        std::map<std::string, std::size_t> served;
        {
            ClipboardApplication reader(desktop->display(), ClipboardApplication::Kind::background);
            served = madeEncodingsServed(reader, screenshot, c.multiple);
        }
        ASSERT_GE(served.size(), 3U) << "BMP, JPEG and TIFF made";
        std::size_t made = 0;
        for (const auto& [encoding, size] : served) {
            made += size;
        }
        EXPECT_GE(MappedBytes::mappedInProcess() - before, made) << "the encodings are held in mapped memory";

        another.setString("copied since");
        const auto deadline = desktop_test::Clock::now() + lossLimit;
        while (owner.changeCount() == ours && desktop_test::Clock::now() < deadline) {
            desktop_test::pauseBetweenLooks(std::chrono::milliseconds(10));
        }
        ASSERT_NE(owner.changeCount(), ours) << "the owner was never told it lost the clipboard";
        EXPECT_EQ(MappedBytes::mappedInProcess(), before)
            << "the screenshot's encodings are still mapped after the clipboard was taken";
    }
}
