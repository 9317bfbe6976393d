// Qt before Xlib, whose macros (Status, None) break Qt's headers.
#include "TestSupport/Desktop/HeldScreenshot.hpp"

#include "TestSupport/Desktop/ClipboardApplication.hpp"
#include "TestSupport/Desktop/DesktopSession.hpp"

#include "Platform/AppKit/MappedBytes.hpp"
#include "Platform/AppKit/X11Pasteboard.hpp"
#include "Platform/AppKit/X11PasteboardImages.hpp"

#include "Platform/Runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

using desktop_test::ClipboardApplication;
using platform::MappedBytes;
using platform::X11Pasteboard;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator tells each block it gives out and takes back.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
#define TARNWELL_HEAP_HOOKS 1
#endif

namespace {

constexpr auto lossLimit = std::chrono::seconds(10);

// Waits until `done` holds, lossLimit at most.
bool eventually(const std::function<bool()>& done)
{
    const auto deadline = desktop_test::Clock::now() + lossLimit;
    while (!done() && desktop_test::Clock::now() < deadline) {
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(10));
    }
    return done();
}

#ifdef TARNWELL_HEAP_HOOKS
// The largest block the heap gave a thread running encoder work.
std::atomic<std::size_t> largestEncoderBlock = 0;
thread_local bool encoding = false;

void recordBlock(const volatile void*, std::size_t size)
{
    if (encoding) {
        std::size_t largest = largestEncoderBlock;
        while (size > largest && !largestEncoderBlock.compare_exchange_weak(largest, size)) {
        }
    }
}

void ignoreFree(const volatile void*) {}

// Marks this thread as running encoder work while it lives.
struct Encoding {
    Encoding() { encoding = true; }
    ~Encoding() { encoding = false; }
    Encoding(const Encoding&) = delete;
    Encoding& operator=(const Encoding&) = delete;
};

// The shared pool, whose threads have the blocks they take for this work recorded.
class RecordedEncoders final : public platform::Executor {
public:
    RecordedEncoders()
    {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(recordBlock, ignoreFree) != 0;
        EXPECT_TRUE(installed) << "the allocator's hooks could not be installed";
        largestEncoderBlock = 0;
    }
    void post(Work work) override
    {
        platform::ThreadPool::shared().post([work = std::move(work)] {
            const Encoding recorded;
            work();
        });
    }
    std::size_t largestBlock() const { return largestEncoderBlock; }
};
#endif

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
        ASSERT_TRUE(eventually([&] { return owner.changeCount() != ours; }))
            << "the owner was never told it lost the clipboard";
        EXPECT_TRUE(eventually([&] { return MappedBytes::mappedInProcess() == before; }))
            << "the screenshot's encodings are still mapped after the clipboard was taken";
    }
}

// Screenshot after screenshot put on the clipboard, each made in every encoding and then taken by
// another client: the decoded pixels and each encoding live in mappings of their own, unmapped once
// the clipboard is taken, and no writer takes a block of the heap near the image's size (Qt's TIFF
// writer copies up to 16 MB of it at once), so that what the heap keeps for its next blocks after
// any number of screenshots stays small.
TEST(X11PasteboardMemoryTests, ScreenshotAfterScreenshotTheEncodersTakeNoLargeBlockOfTheHeap)
{
#ifndef TARNWELL_HEAP_HOOKS
    GTEST_SKIP() << "the heap's blocks are seen through a sanitizer's allocator hooks, which this build has not";
#else
    TARNWELL_START_DESKTOP(desktop, {});
    const QImage image = desktop_test::screenshotImage(1920, 1080);
    const auto pixels = static_cast<std::size_t>(image.sizeInBytes());
    RecordedEncoders encoders;
    X11Pasteboard owner(desktop->display(), X11Pasteboard::clipboardSelection, X11Pasteboard::largestSnapshot,
                        encoders);
    X11Pasteboard another(desktop->display());
    const std::size_t before = MappedBytes::mappedInProcess();
    ClipboardApplication reader(desktop->display(), ClipboardApplication::Kind::background);
    for (int screenshot = 0; screenshot < 3; ++screenshot) {
        SCOPED_TRACE("screenshot " + std::to_string(screenshot + 1));
        // Each one another: the same image put back would keep the encodings made for it.
        const auto held = desktop_test::heldScreenshot(image.mirrored(screenshot % 2 == 1, screenshot > 1));
        const auto ours = owner.setContents(held);
        const auto served = madeEncodingsServed(reader, held, false);
        ASSERT_EQ(served.size(), 4U) << "BMP, JPEG, TIFF and icons made";
        another.setString("copied since");
        ASSERT_TRUE(eventually([&] { return owner.changeCount() != ours; }))
            << "the owner was never told it lost the clipboard";
        EXPECT_TRUE(eventually([&] { return MappedBytes::mappedInProcess() == before; }))
            << "the screenshot's pixels or encodings are still mapped after the clipboard was taken";
    }
    RecordProperty("largestEncoderBlockKiB", std::to_string(encoders.largestBlock() / 1024));
    EXPECT_LT(encoders.largestBlock(), pixels / 10) << "an encoder took " << encoders.largestBlock()
                                                    << " bytes of the heap at once, of a " << pixels << "-byte image";
#endif
}
