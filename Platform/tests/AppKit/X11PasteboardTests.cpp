// Qt before Xlib, whose macros (Status, None) break Qt's headers.
#include "TestSupport/Desktop/HeldScreenshot.hpp"
#include "TestSupport/Desktop/ImageComparison.hpp"

#include "TestSupport/Desktop/ClipboardApplication.hpp"
#include "TestSupport/Desktop/DesktopSession.hpp"
#include "TestSupport/Desktop/SelectionOwner.hpp"
#include "TestSupport/Gate.hpp"

#include "Platform/AppKit/MappedBytes.hpp"
#include "Platform/AppKit/X11Pasteboard.hpp"
#include "Platform/AppKit/X11PasteboardImages.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

using platform::Pasteboard;
using platform::PasteboardRepresentation;
using desktop_test::ClipboardApplication;
using platform::X11Pasteboard;
using desktop_test::heldScreenshot;
using desktop_test::screenshotImage;
using desktop_test::SelectionOwner;

namespace {

// Byte `i` of a large test image past its signature.
unsigned char imageByte(std::size_t i)
{
    return static_cast<unsigned char>((i * 131) % 251);
}

std::string pngLike(std::size_t size)
{
    std::string bytes = "\x89PNG\r\n\x1a\n";
    bytes.reserve(size);
    for (std::size_t i = bytes.size(); i < size; ++i) {
        bytes += static_cast<char>(imageByte(i));
    }
    return bytes;
}

// What a reader got for `target` of the screenshot `image`: the image itself (lossy JPEG only of its
// size), or, in an icon encoding, which holds no image past 256 pixels, a copy scaled to fit.
void expectServed(const std::string& target, const std::optional<std::vector<unsigned char>>& served,
                  const QImage& image)
{
    SCOPED_TRACE(target);
    ASSERT_TRUE(served) << "not served";
    const QImage decoded = desktop_test::decodedImage(*served);
    if (target.find("ico") != std::string::npos) {
        EXPECT_EQ(decoded.size(), image.size().scaled(256, 256, Qt::KeepAspectRatio));
        return;
    }
    ASSERT_EQ(decoded.size(), image.size());
    EXPECT_TRUE(target == "image/jpeg" || decoded == image) << "not the same pixels";
}

// Waits until `done` holds, 60 s at most.
bool eventually(const std::function<bool()>& done)
{
    const auto deadline = desktop_test::Clock::now() + std::chrono::seconds(60);
    while (!done() && desktop_test::Clock::now() < deadline) {
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(10));
    }
    return done();
}

// Returns once `pasteboard`'s thread has handled the events it began on: a read posted there runs
// after them.
void settle(X11Pasteboard& pasteboard)
{
    std::promise<void> read;
    pasteboard.takeString(std::chrono::milliseconds(0), [&read](const auto&) { read.set_value(); });
    read.get_future().wait();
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

// How an owner meets a request for one target.
enum class Answer {
    deliver,
    refuse, // says at once that it has nothing for it
    ignore, // never answers it
};

// The reader's clock, on which an owner's lateness passes instead of in real time: the owner moves
// it before each answer, and gives none before `start` opens.
struct ReadersClock {
    platform::ManualClock& clock;
    const testsupport::Gate& start;
};

// Another application owning the clipboard: each answer comes `delay` late, as from an application
// busy elsewhere (on `readersClock` where given), or never when there is no delay. Targets named in
// `exceptions` are met their way.
class BusyOwner {
public:
    BusyOwner(const std::string& display, Pasteboard::Contents contents, std::optional<std::chrono::milliseconds> delay,
              std::map<std::string, Answer> exceptions = {}, std::optional<ReadersClock> readersClock = std::nullopt)
        : contents_(std::move(contents)),
          delay_(delay),
          exceptions_(std::move(exceptions)),
          readersClock_(readersClock),
          owner_(display, "CLIPBOARD", [this](Display* connection, const XSelectionRequestEvent& request) {
              if (delay_) {
                  beBusy();
                  answer(connection, request);
              }
          })
    {
    }

private:
    void beBusy()
    {
        if (!readersClock_) {
            std::this_thread::sleep_for(*delay_);
            return;
        }
        readersClock_->start.wait();
        readersClock_->clock.advance(*delay_);
    }

    void answer(Display* display, const XSelectionRequestEvent& request)
    {
        char* const targetName = XGetAtomName(display, request.target);
        const auto exception = exceptions_.find(targetName != nullptr ? targetName : "");
        XFree(targetName);
        const Answer way = exception != exceptions_.end() ? exception->second : Answer::deliver;
        if (way == Answer::ignore) {
            return;
        }
        const auto atom = [&](const std::string& name) { return XInternAtom(display, name.c_str(), False); };
        const auto found = std::ranges::find_if(
            contents_, [&](const auto& representation) { return atom(representation.type) == request.target; });
        Atom property = request.property;
        if (way == Answer::refuse) {
            property = None;
        } else if (request.target == atom("TARGETS")) {
            std::vector<long> targets{static_cast<long>(atom("TARGETS"))};
            for (const auto& representation : contents_) {
                targets.push_back(static_cast<long>(atom(representation.type)));
            }
            XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
        } else if (found != contents_.end()) {
            XChangeProperty(display, request.requestor, request.property, atom(found->dataType), 8, PropModeReplace,
                            found->data.data(), static_cast<int>(found->data.size()));
        } else {
            property = None;
        }
        SelectionOwner::reply(display, request, property);
    }

    Pasteboard::Contents contents_;
    std::optional<std::chrono::milliseconds> delay_;
    std::map<std::string, Answer> exceptions_;
    std::optional<ReadersClock> readersClock_;
    SelectionOwner owner_; // last: its thread uses the members above
};

// Another application owning the clipboard with an image too large for one request, and text
// beside it when there is `text`. It sends the image in increments, as the convention has it: it
// first announces `announced` bytes (a lower bound, which may be 0), then sends `size` bytes one
// chunk each time the requestor takes the last, never holding the whole image itself.
class LargeImageOwner {
public:
    static constexpr std::size_t chunkBytes = 256 * 1024;

    LargeImageOwner(const std::string& display, std::optional<std::string> text, std::size_t size,
                    std::size_t announced)
        : text_(std::move(text)),
          size_(size),
          announced_(announced),
          pattern_(chunkBytes + patternPeriod),
          owner_(
              display, "CLIPBOARD",
              [this](Display* connection, const XSelectionRequestEvent& request) { answer(connection, request); },
              [this](Display* connection, const XPropertyEvent& event) { sendNext(connection, event); })
    {
        for (std::size_t i = 0; i < pattern_.size(); ++i) {
            pattern_[i] = imageByte(i);
        }
    }

    // The image bytes sent so far.
    std::size_t sent() const { return sent_; }
    // Waits until the transfer of the image has ended (the empty chunk sent), at most `limit`.
    bool waitForTheEnd(std::chrono::seconds limit) const
    {
        const auto deadline = desktop_test::Clock::now() + limit;
        while (!ended_ && desktop_test::Clock::now() < deadline) {
            desktop_test::pauseBetweenLooks(std::chrono::milliseconds(20));
        }
        return ended_;
    }

private:
    void answer(Display* display, const XSelectionRequestEvent& request)
    {
        const auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
        Atom property = request.property;
        if (request.target == atom("TARGETS")) {
            std::vector<long> targets{static_cast<long>(atom("TARGETS"))};
            if (text_) {
                targets.push_back(static_cast<long>(atom("UTF8_STRING")));
            }
            targets.push_back(static_cast<long>(atom("image/png")));
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
        } else if (request.target == atom("UTF8_STRING") && text_) {
            XChangeProperty(display, request.requestor, property, atom("UTF8_STRING"), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text_->data()), static_cast<int>(text_->size()));
        } else if (request.target == atom("image/png")) {
            XSelectInput(display, request.requestor, PropertyChangeMask);
            const long total = static_cast<long>(announced_);
            XChangeProperty(display, request.requestor, property, atom("INCR"), 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&total), 1);
            requestor_ = request.requestor;
            property_ = property;
        } else {
            property = None;
        }
        SelectionOwner::reply(display, request, property);
    }

    // The requestor took the last chunk (or the announcement): the next one, the empty one at the end.
    void sendNext(Display* display, const XPropertyEvent& event)
    {
        if (event.state != PropertyDelete || event.window != requestor_ || event.atom != property_) {
            return;
        }
        const std::size_t chunk = std::min(chunkBytes, size_ - sent_);
        XChangeProperty(display, requestor_, property_, XInternAtom(display, "image/png", False), 8, PropModeReplace,
                        pattern_.data() + sent_ % patternPeriod, static_cast<int>(chunk));
        XFlush(display);
        sent_ += chunk;
        if (chunk == 0) {
            requestor_ = None;
            ended_ = true;
        }
    }

    // imageByte repeats with this period, so any chunk of the image is a slice of pattern_.
    static constexpr std::size_t patternPeriod = 251;

    std::optional<std::string> text_;
    std::size_t size_;
    std::size_t announced_;
    Window requestor_ = None; // of the transfer under way
    Atom property_ = None;
    std::vector<unsigned char> pattern_;
    std::atomic<std::size_t> sent_ = 0;
    std::atomic<bool> ended_ = false;
    SelectionOwner owner_; // last: its thread uses the members above
};

// A clipboard manager as the freedesktop convention has it: it owns CLIPBOARD_MANAGER and, asked
// to SAVE_TARGETS, copies the clipboard and takes it over.
class ClipboardManager {
public:
    explicit ClipboardManager(const std::string& display)
        : reader_(display), keeper_(display),
          owner_(display, "CLIPBOARD_MANAGER", [this](Display* connection, const XSelectionRequestEvent& request) {
              if (request.target == XInternAtom(connection, "SAVE_TARGETS", False)) {
                  keeper_.setContents(reader_.snapshot());
                  SelectionOwner::reply(connection, request, request.property);
              }
          })
    {
    }

private:
    X11Pasteboard reader_;
    X11Pasteboard keeper_;
    SelectionOwner owner_; // last: its thread uses the members above
};

// A clipboard manager that, asked to SAVE_TARGETS, fetches every target the clipboard offers, as
// one that keeps each encoding of an image does, and then answers: one target after another, or
// all in one MULTIPLE request. `asked` is called as it is asked, before it fetches anything.
class EveryTargetClipboardManager {
public:
    enum class Way { oneByOne, multiple };

    EveryTargetClipboardManager(const std::string& display, Way way, std::function<void()> asked)
        : reader_(display), way_(way), asked_(std::move(asked)),
          owner_(display, "CLIPBOARD_MANAGER", [this](Display* connection, const XSelectionRequestEvent& request) {
              if (request.target == XInternAtom(connection, "SAVE_TARGETS", False)) {
                  asked_();
                  save();
                  SelectionOwner::reply(connection, request, request.property);
              }
          })
    {
    }

    // Every target the clipboard offered, with what its owner served for it (none: refused or
    // late), once the manager has fetched them all; none when it never was asked to save.
    std::optional<std::map<std::string, std::optional<std::vector<unsigned char>>>> saved()
    {
        if (savedFuture_.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            return std::nullopt;
        }
        return savedFuture_.get();
    }

private:
    void save()
    {
        std::vector<std::string> targets;
        std::ranges::copy_if(reader_.targets().value_or(std::vector<std::string>{}), std::back_inserter(targets),
                             [](const std::string& target) {
                                 return target != "TARGETS" && target != "TIMESTAMP" && target != "MULTIPLE";
                             });
        std::map<std::string, std::optional<std::vector<unsigned char>>> fetched;
        if (way_ == Way::multiple) {
            const auto values = reader_.fetchMultiple(targets);
            for (std::size_t i = 0; i < targets.size(); ++i) {
                fetched[targets[i]] = values ? values->at(i) : std::nullopt;
            }
        } else {
            for (const auto& target : targets) {
                fetched[target] = reader_.fetch(target);
            }
        }
        saved_.set_value(std::move(fetched));
    }

    ClipboardApplication reader_;
    Way way_;
    std::function<void()> asked_;
    std::promise<std::map<std::string, std::optional<std::vector<unsigned char>>>> saved_;
    std::future<std::map<std::string, std::optional<std::vector<unsigned char>>>> savedFuture_ = saved_.get_future();
    SelectionOwner owner_; // last: its thread uses the members above
};

// The shared pool, counting the encodings started on it.
class CountingEncoders final : public platform::Executor {
public:
    void post(Work work) override
    {
        ++started_;
        platform::ThreadPool::shared().post(std::move(work));
    }
    std::size_t started() const { return started_; }

private:
    std::atomic<std::size_t> started_ = 0;
};

// A reparenting window manager's part, played on a connection of its own: it puts an application's
// window in a frame it makes itself and marks that window as the application's own (WM_STATE), as
// window managers do. The X server names the window manager, not the application, as the frame's
// client.
class WindowFrame {
public:
    // Where the focus goes.
    enum class Focus {
        application, // the application's own window
        frame,       // the frame around it
        pointer,     // whatever the pointer is over (PointerRoot): the frame
    };

    WindowFrame(const std::string& display, Window application)
        : display_(XOpenDisplay(display.c_str())), application_(application)
    {
        frame_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), left, top, side, side, 0, 0, 0);
        XAddToSaveSet(display_, application_); // given back to the root when this connection ends
        XReparentWindow(display_, application_, frame_, 0, titleBarHeight);
        const Atom state = XInternAtom(display_, "WM_STATE", False);
        const long normal[] = {NormalState, None};
        XChangeProperty(display_, application_, state, state, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(normal), 2);
        XMapWindow(display_, frame_);
        XSync(display_, False);
    }
    ~WindowFrame() { XCloseDisplay(display_); }
    WindowFrame(const WindowFrame&) = delete;
    WindowFrame& operator=(const WindowFrame&) = delete;

    // Moves the pointer over the frame and gives the focus `to`.
    void focus(Focus to)
    {
        XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, left + side / 2, top + side / 2);
        const Window focused = to == Focus::application ? application_ : to == Focus::frame ? frame_ : PointerRoot;
        XSetInputFocus(display_, focused, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
    }

private:
    // Clear of the windows ClipboardApplication opens at the top left.
    static constexpr int left = 400;
    static constexpr int top = 300;
    static constexpr unsigned side = 200;
    static constexpr int titleBarHeight = 20;

    Display* display_;
    Window application_;
    Window frame_ = None;
};

// Whether the X server on `display` has the X-Resource extension, which names a window's client.
bool namesClients(const std::string& display)
{
    Display* connection = XOpenDisplay(display.c_str());
    int opcode = 0;
    int event = 0;
    int error = 0;
    const bool has = XQueryExtension(connection, "X-Resource", &opcode, &event, &error) == True;
    XCloseDisplay(connection);
    return has;
}


} // namespace

TEST(X11PasteboardTests, AnotherClientGetsEveryFormatIncludingLargeOnes)
{
    TARNWELL_START_DESKTOP(desktop, {});
    X11Pasteboard owner(desktop->display());
    X11Pasteboard reader(desktop->display());
    const Pasteboard::Contents contents = {
        PasteboardRepresentation::bytes("UTF8_STRING", "grüße"),
        PasteboardRepresentation::bytes("image/png", pngLike(3 * 1024 * 1024 + 17)), // sent in increments
    };
    const auto ours = owner.setContents(contents);

    EXPECT_EQ(reader.snapshot(), contents);
    EXPECT_EQ(reader.string(), "grüße");
    EXPECT_EQ(owner.changeCount(), ours);
}

// A paste is the focused application's fetch. A clipboard manager reads every new clipboard at
// once, from a window of its own: were that read counted, a paste that never came would count as
// done and the text left for the user would be taken away before their own paste.
TEST(X11PasteboardTests, OnlyTheFocusedApplicationsFetchCountsAsARead)
{
    TARNWELL_START_DESKTOP(desktop, {});
    const Pasteboard::Contents contents = {
        PasteboardRepresentation::bytes("UTF8_STRING", "grüße"),
        PasteboardRepresentation::bytes("image/png", pngLike(3 * 1024 * 1024 + 17)), // sent in increments
    };
    const struct {
        bool readerFocused;  // else the target has the focus, or nothing while `nothingFocused`
        bool nothingFocused;
        const char* target;
        bool counted;
        const char* reason;
    } cases[] = {
        {true, false, "UTF8_STRING", true, "the focused application pastes the text"},
        {true, false, "image/png", true, "the focused application pastes the image, in increments"},
        {false, false, "UTF8_STRING", false, "a clipboard manager reads the text while the target has the focus"},
        {false, false, "image/png", false, "a clipboard manager reads the image, in increments"},
        {false, true, "UTF8_STRING", false, "nothing has the focus: no keystroke reached anyone"},
    };
    X11Pasteboard owner(desktop->display());
    ClipboardApplication target(desktop->display());
    ClipboardApplication reader(desktop->display());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto ours = owner.setContents(contents);
        if (c.nothingFocused) {
            target.loseFocus();
        } else {
            (c.readerFocused ? reader : target).focus();
        }
        const auto read = reader.fetch(c.target);
        const auto expected = std::ranges::find(contents, c.target, &PasteboardRepresentation::type)->data;
        ASSERT_TRUE(read && std::ranges::equal(*read, expected)) << "the reader was served all the same";

        // The target's own paste, counted after the read above (one thread serves both in turn).
        target.focus();
        Signal pasted;
        owner.whenRead(ours, c.counted ? 1 : 0, [&] { pasted.raise(); });
        ASSERT_TRUE(target.fetch("UTF8_STRING"));
        ASSERT_TRUE(pasted.wait()) << "the target's paste was not counted";
        EXPECT_EQ(owner.readCount(ours), c.counted ? 2u : 1u);
    }
}

// However the focus reaches the paste's target, its fetch is the one that counts: on the target's
// own window, on the window manager's frame around it, or following the pointer over that frame
// (where the frame's client is the window manager). A clipboard manager's read never counts, on a
// server that names a window's client and on one without the X-Resource extension.
TEST(X11PasteboardTests, TheFocusedApplicationsFetchCountsThroughItsFrameWithOrWithoutClientNames)
{
    const struct {
        WindowFrame::Focus focus;
        const char* reason;
    } cases[] = {
        {WindowFrame::Focus::application, "the window manager focuses the application's own window"},
        {WindowFrame::Focus::frame, "the window manager focuses its frame around it"},
        {WindowFrame::Focus::pointer, "the focus follows the pointer, which is over the frame"},
    };
    for (const bool resourceExtension : {true, false}) {
        SCOPED_TRACE(resourceExtension ? "the server names clients" : "the server has no X-Resource extension");
        TARNWELL_START_DESKTOP(desktop, {.resourceExtension = resourceExtension});
        X11Pasteboard owner(desktop->display());
        // Asked while a connection stays open: the server resets when its last client leaves.
        ASSERT_EQ(namesClients(desktop->display()), resourceExtension);
        ClipboardApplication target(desktop->display());
        ClipboardApplication manager(desktop->display());
        WindowFrame frame(desktop->display(), target.window());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.reason);
            const auto ours = owner.setString("dictated text");
            frame.focus(c.focus);
            ASSERT_TRUE(manager.fetch("UTF8_STRING")) << "the manager was served all the same";
            Signal pasted;
            owner.whenRead(ours, 0, [&] { pasted.raise(); });
            ASSERT_TRUE(target.fetch("UTF8_STRING"));
            ASSERT_TRUE(pasted.wait()) << "the target's paste was not counted";
            EXPECT_EQ(owner.readCount(ours), 1u) << "the manager's read counted as a paste";
        }
    }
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

// Every change of the clipboard's owner moves the count, between other clients too: a manager
// serving what this process placed loses it to the user's copy in the focused application, which
// is told apart from a take in the background, and the manager quitting leaves the clipboard
// without an owner. A change this process makes, and a take from it, each move the count once.
TEST(X11PasteboardTests, EveryChangeOfOwnerMovesTheCountAndTellsTheUsersCopyAndAnOwnerLeaving)
{
    TARNWELL_START_DESKTOP(desktop, {});
    X11Pasteboard owner(desktop->display());
    ClipboardApplication field(desktop->display());
    std::optional<ClipboardApplication> manager(std::in_place, desktop->display(),
                                                ClipboardApplication::Kind::background);
    field.focus();
    const auto moved = [&](Pasteboard::ChangeCount from) {
        const bool seen = eventually([&] { return owner.changeCount() != from; });
        settle(owner);
        return seen;
    };
    const auto ours = owner.setString("dictated text");
    settle(owner);
    EXPECT_EQ(owner.changeCount(), ours) << "this process's own change was counted again";

    manager->takeClipboard();
    ASSERT_TRUE(moved(ours)) << "the manager's take from this process went unseen";
    const auto managers = owner.changeCount();
    EXPECT_EQ(managers, ours + 1) << "one take was counted more than once";
    EXPECT_FALSE(owner.takenByFocusedApplicationSince(ours)) << "a take in the background counted as the user's";
    EXPECT_FALSE(owner.leftWithoutOwner(managers));

    field.takeClipboard();
    ASSERT_TRUE(moved(managers)) << "the user's copy, taking the clipboard from the manager, went unseen";
    const auto users = owner.changeCount();
    EXPECT_TRUE(owner.takenByFocusedApplicationSince(managers)) << "the user's copy is not told apart";
    EXPECT_FALSE(owner.leftWithoutOwner(users));

    manager->takeClipboard();
    ASSERT_TRUE(moved(users)) << "the manager copying the user's copy on went unseen";
    const auto copiedOn = owner.changeCount();
    EXPECT_FALSE(owner.takenByFocusedApplicationSince(users)) << "the manager's take counted as the user's";
    EXPECT_TRUE(owner.takenByFocusedApplicationSince(managers)) << "the user's copy since is forgotten";

    manager.reset();
    ASSERT_TRUE(moved(copiedOn)) << "the manager quitting went unseen";
    EXPECT_TRUE(owner.leftWithoutOwner(owner.changeCount()));
    EXPECT_FALSE(owner.leftWithoutOwner(copiedOn));
}

// Another client takes a screenshot this process holds on the clipboard, made in another encoding
// already: the take is counted at once, while that encoding is still to be freed (on the encoders,
// held here), since a paste's last look before its keystroke reads the count, and nothing slow may
// come before it on the clipboard's thread.
TEST(X11PasteboardTests, ATakeIsCountedBeforeTheScreenshotsEncodingsAreFreed)
{
    TARNWELL_START_DESKTOP(desktop, {});
    platform::ManualExecutor encoders; // makes the encodings, and frees them, only when run
    X11Pasteboard owner(desktop->display(), X11Pasteboard::clipboardSelection, X11Pasteboard::largestSnapshot,
                        encoders);
    X11Pasteboard another(desktop->display());
    const std::size_t before = platform::MappedBytes::mappedInProcess();
    const auto ours = owner.setContents(heldScreenshot(screenshotImage(1280, 720)));
    auto served = std::async(std::launch::async,
                             [&desktop] { return ClipboardApplication(desktop->display()).fetch("image/bmp"); });
    ASSERT_TRUE(eventually([&] { return encoders.pending() == 1; })) << "the BMP encoding was never started";
    encoders.runOne();
    ASSERT_TRUE(served.get()) << "the BMP encoding was not served";
    const std::size_t made = platform::MappedBytes::mappedInProcess() - before;
    ASSERT_GT(made, 0u) << "the encoding is not mapped";

    another.setString("copied since");
    ASSERT_TRUE(eventually([&] { return owner.changeCount() != ours; })) << "the take was never counted";
    EXPECT_EQ(platform::MappedBytes::mappedInProcess() - before, made)
        << "the encoding was freed on the clipboard's thread, in the way of the take";
    // The count comes first; the freeing is handed over after it.
    ASSERT_TRUE(eventually([&] { return encoders.pending() == 1; })) << "the encoding is not freed on the encoders";
    encoders.runOne();
    EXPECT_EQ(platform::MappedBytes::mappedInProcess(), before) << "the encoding is still mapped";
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
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(5));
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

TEST(X11PasteboardTests, ABusyOwnerAnsweringEachRequestLateIsTakenWholeWithoutBlockingTheCaller)
{
    TARNWELL_START_DESKTOP(desktop, {});
    const Pasteboard::Contents contents = {
        PasteboardRepresentation::bytes("UTF8_STRING", "the user's text"),
        PasteboardRepresentation::bytes("image/png", pngLike(4096)),
    };
    // Each answer 1.5 s late on the reader's clock, within the answer's limit, however long the
    // owner takes in real time; the first once the caller went on.
    platform::ManualClock clock;
    testsupport::Gate callerWentOn;
    BusyOwner owner(desktop->display(), contents, std::chrono::milliseconds(1500), {},
                    ReadersClock{.clock = clock, .start = callerWentOn});
    X11Pasteboard pasteboard(desktop->display(), X11Pasteboard::clipboardSelection, X11Pasteboard::largestSnapshot,
                             platform::ThreadPool::shared(), clock);
    std::promise<std::optional<Pasteboard::Contents>> taken;
    pasteboard.takeSnapshot([&](std::optional<Pasteboard::Contents> snapshot) { taken.set_value(snapshot); });
    auto result = taken.get_future();
    EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the caller went on at once";
    callerWentOn.open();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), contents);
}

// What an owner that never answers holds is unknown, which is not the same as an empty clipboard.
TEST(X11PasteboardTests, AnOwnerThatNeverAnswersGivesNoSnapshotWhileNoOwnerGivesAnEmptyOne)
{
    TARNWELL_START_DESKTOP(desktop, {});
    X11Pasteboard pasteboard(desktop->display());
    const auto take = [&] {
        std::promise<std::optional<Pasteboard::Contents>> taken;
        pasteboard.takeSnapshot([&](std::optional<Pasteboard::Contents> snapshot) { taken.set_value(snapshot); });
        return taken.get_future().get();
    };
    EXPECT_EQ(take(), Pasteboard::Contents{});
    BusyOwner owner(desktop->display(), {PasteboardRepresentation::bytes("UTF8_STRING", "held")}, std::nullopt);
    EXPECT_EQ(take(), std::nullopt);
}

// The text a client that took the clipboard serves is read back within the caller's limit: an owner
// answering late or never is given up on well before one answer's own limit.
TEST(X11PasteboardTests, TheTextReadBackWithinALimitGivesUpOnALateOrSilentOwner)
{
    TARNWELL_START_DESKTOP(desktop, {});
    const auto limit = std::chrono::milliseconds(500);
    const struct {
        const char* why;
        std::optional<std::chrono::milliseconds> delay;
        std::optional<std::string> expected;
    } cases[] = {
        {"an owner answering at once is read", std::chrono::milliseconds(0), "dictated text"},
        {"one answering 1.5 s late is given up on", std::chrono::milliseconds(1500), std::nullopt},
        {"one that never answers is given up on", std::nullopt, std::nullopt},
    };
    X11Pasteboard pasteboard(desktop->display());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        BusyOwner owner(desktop->display(), {PasteboardRepresentation::bytes("UTF8_STRING", "dictated text")}, c.delay);
        std::promise<std::optional<std::string>> read;
        const auto asked = desktop_test::Clock::now();
        pasteboard.takeString(limit, [&](std::optional<std::string> text) { read.set_value(std::move(text)); });
        auto result = read.get_future();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_LT(desktop_test::Clock::now() - asked, X11Pasteboard::answerTimeLimit) << "an answer's limit was waited";
        EXPECT_EQ(result.get(), c.expected);
    }
}

// A clipboard put back with only some of its formats would lose the others for good, so an owner
// that leaves any request unanswered counts as unreadable; a format it refuses simply is not there.
TEST(X11PasteboardTests, AnOwnerLeavingOneRequestUnansweredGivesNoSnapshot)
{
    TARNWELL_START_DESKTOP(desktop, {});
    const auto text = PasteboardRepresentation::bytes("UTF8_STRING", "the user's text");
    const auto image = PasteboardRepresentation::bytes("image/png", pngLike(4096));
    const struct {
        std::map<std::string, Answer> exceptions;
        std::optional<Pasteboard::Contents> expected;
        const char* reason;
    } cases[] = {
        {{{"image/png", Answer::ignore}}, std::nullopt, "the text came, the image never did"},
        {{{"UTF8_STRING", Answer::ignore}}, std::nullopt, "the first format stalls, the image would come"},
        {{{"TARGETS", Answer::ignore}}, std::nullopt, "what it holds is never said, though the text would come"},
        {{{"image/png", Answer::refuse}}, Pasteboard::Contents{text}, "a refusal is an answer: nothing of it is lost"},
    };
    X11Pasteboard pasteboard(desktop->display());
    for (const auto& c : cases) {
        BusyOwner owner(desktop->display(), {text, image}, std::chrono::milliseconds(0), c.exceptions);
        std::promise<std::optional<Pasteboard::Contents>> taken;
        pasteboard.takeSnapshot([&](std::optional<Pasteboard::Contents> snapshot) { taken.set_value(snapshot); });
        EXPECT_EQ(taken.get_future().get(), c.expected) << c.reason;
    }
}

TEST(X11PasteboardTests, AClipboardStillOursAtTheEndIsHandedToTheClipboardManager)
{
    TARNWELL_START_DESKTOP(desktop, {});
    const Pasteboard::Contents contents = {
        PasteboardRepresentation::bytes("UTF8_STRING", "restored text"),
        PasteboardRepresentation::bytes("image/png", pngLike(2048)),
    };
    ClipboardManager manager(desktop->display());
    std::make_unique<X11Pasteboard>(desktop->display())->setContents(contents); // and the process quits

    X11Pasteboard checker(desktop->display());
    const auto after = checker.snapshot();
    ASSERT_FALSE(after.empty()) << "the clipboard emptied as its owner went away";
    EXPECT_EQ(platform::plainText(after), "restored text");
    EXPECT_TRUE(std::ranges::find(after, contents[1]) != after.end()) << "every format was saved";
}

// A clipboard holding more than a snapshot keeps, such as a large screenshot, cannot be put back
// whole after a paste: it is as unreadable as a silent owner's, whether the image comes alone or
// beside text, and whether its owner announces its size or lets the bound be reached as it sends.
// The transfer given up is still taken to its end, so the owner is not left waiting to send more;
// the next snapshot, of what another application copied since, takes in none of it. One row is at
// the real bound, the others at a small one.
TEST(X11PasteboardTests, AClipboardPastTheSnapshotBoundGivesNoSnapshot)
{
    TARNWELL_START_DESKTOP(desktop, {});
    constexpr std::size_t small = 2 * 1024 * 1024;
    const std::string text = "the user's text";
    const struct {
        std::size_t bound;
        std::optional<std::string> text;
        std::size_t image;
        bool announced; // the owner announces the image's size, else a lower bound of 0
        bool taken;
        const char* reason;
    } cases[] = {
        {X11Pasteboard::largestSnapshot, std::nullopt, X11Pasteboard::largestSnapshot + 1024, true, false,
         "the image alone is past the real bound, as announced"},
        {small, std::nullopt, small + 1024, true, false, "the image alone is past the bound, as announced"},
        {small, std::nullopt, small + 2 * LargeImageOwner::chunkBytes, false, false,
         "the image alone passes the bound as its increments come, with more to come"},
        {small, text, small, true, false, "the image fits alone but not beside the text, as announced"},
        {small, text, small, false, false, "the image fits alone but passes the bound beside the text as it comes"},
        {small, text, small - text.size(), true, true, "text and image fill the bound exactly"},
    };
    const Pasteboard::Contents copiedSince = {
        PasteboardRepresentation::bytes("UTF8_STRING", "copied since"),
        PasteboardRepresentation::bytes("image/png", pngLike(small / 2 + 17)), // sent in increments
    };
    // Its connection, open throughout, keeps the X server from resetting between two rows.
    X11Pasteboard another(desktop->display());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        X11Pasteboard pasteboard(desktop->display(), X11Pasteboard::clipboardSelection, c.bound);
        const auto take = [&] {
            std::promise<std::optional<Pasteboard::Contents>> taken;
            pasteboard.takeSnapshot([&](std::optional<Pasteboard::Contents> snapshot) { taken.set_value(snapshot); });
            return taken.get_future().get();
        };
        const LargeImageOwner owner(desktop->display(), c.text, c.image, c.announced ? c.image : 0);
        const auto snapshot = take();
        if (!c.taken) {
            EXPECT_EQ(snapshot, std::nullopt);
            if (!c.announced) {
                EXPECT_GT(owner.sent() + (c.text ? c.text->size() : 0), c.bound) << "taken until past the bound";
            }
            EXPECT_TRUE(owner.waitForTheEnd(std::chrono::seconds(60))) << "the owner was left with its transfer";
            another.setContents(copiedSince);
            EXPECT_EQ(take(), copiedSince) << "what was copied since comes whole, with nothing of the earlier owner";
            continue;
        }
        ASSERT_TRUE(snapshot);
        ASSERT_EQ(snapshot->size(), 2u);
        EXPECT_EQ(platform::plainText(*snapshot), text);
        const auto& image = snapshot->at(1).data;
        ASSERT_EQ(image.size(), c.image);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < image.size(); ++i) {
            wrong += image[i] != imageByte(i) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u) << "the image came whole";
    }
}

// xclip serves one transfer at a time: while a reader that stopped taking its increments is
// served, every other reader's request is dropped, even after that reader quits.
TEST(X11PasteboardTests, AnOwnerServingOneReaderAtATimeServesTheNextOneAfterARefusal)
{
    TARNWELL_START_DESKTOP(desktop, {});
    const auto xclip = desktop_test::findExecutable("xclip");
    if (!xclip) {
        GTEST_SKIP() << "xclip is not installed (scripts/setup installs it)";
    }
    constexpr std::size_t bound = 1024 * 1024;
    const std::string image = pngLike(12 * 1024 * 1024 + 5); // past xclip's own chunk: sent in increments
    const platform::TemporaryDirectory folder;
    const auto file = folder.path() / "image.png";
    std::ofstream(file, std::ios::binary) << image;
    desktop_test::ChildProcess owner({*xclip, "-verbose", "-selection", "clipboard", "-t", "image/png", "-i",
                                      file.string()},
                                     desktop->environment());
    ASSERT_TRUE(owner.waitForLine("Waiting for selection requests", std::chrono::seconds(10)));
    {
        X11Pasteboard pasteboard(desktop->display(), X11Pasteboard::clipboardSelection, bound);
        std::promise<std::optional<Pasteboard::Contents>> taken;
        pasteboard.takeSnapshot([&](std::optional<Pasteboard::Contents> snapshot) { taken.set_value(snapshot); });
        ASSERT_EQ(taken.get_future().get(), std::nullopt) << "the image is past the bound";
        // xclip drops other requests until the image's transfer is done, and counts it then.
        ASSERT_TRUE(owner.waitForLine("  Waiting for selection request number 2", std::chrono::seconds(60)))
            << "the transfer refused was never ended";

        desktop_test::ChildProcess out({*xclip, "-selection", "clipboard", "-o", "-t", "image/png"},
                                       desktop->environment());
        const auto received = out.readAll(std::chrono::seconds(60));
        ASSERT_TRUE(received) << "the owner never served the next reader";
        EXPECT_EQ(received->size(), image.size());
        EXPECT_TRUE(*received == image);
    }
}

// The other encodings of a screenshot on the clipboard are made away from the thread that answers
// the clipboard's requests: a paste and the image put back after it are served while readers wait
// for every encoding, and each encoding is made once, however many readers ask for it under
// whichever of its names, the image put back included.
TEST(X11PasteboardTests, APasteIsServedWhileTheImageIsMadeInOtherEncodingsEachMadeOnce)
{
    TARNWELL_START_DESKTOP(desktop, {});
    platform::ManualExecutor encoders; // holds each encoding until the paste is done
    X11Pasteboard owner(desktop->display(), X11Pasteboard::clipboardSelection, X11Pasteboard::largestSnapshot,
                        encoders);
    const QImage image = screenshotImage();
    const auto screenshot = heldScreenshot(image);
    owner.setContents(screenshot);
    std::vector<std::string> asked;
    std::set<std::string> made; // one encoding under many names: image/bmp and image/x-MS-bmp
    for (const auto& representation : screenshot) {
        if (!representation.madeFrom.empty()) {
            asked.push_back(representation.type);
            made.insert(platform::imageEncoding(representation.type));
        }
    }
    const std::size_t encodings = made.size();
    ASSERT_EQ(encodings, 4u) << "Qt writes JPEG, BMP, TIFF and icons";
    asked.push_back("image/bmp"); // by a second reader at once
    std::vector<std::future<std::optional<std::vector<unsigned char>>>> readers;
    for (const auto& target : asked) {
        readers.push_back(std::async(std::launch::async, [&desktop, target] {
            ClipboardApplication reader(desktop->display());
            return reader.fetch(target);
        }));
    }
    ASSERT_TRUE(eventually([&] { return encoders.pending() == encodings; })) << encoders.pending() << " being made";

    ClipboardApplication target(desktop->display());
    target.focus();
    const auto pasted = owner.setString("dictated words");
    const auto text = target.fetch("UTF8_STRING");
    ASSERT_TRUE(text) << "the paste waited for the image";
    EXPECT_EQ(std::string(text->begin(), text->end()), "dictated words");
    EXPECT_EQ(owner.readCount(pasted), 1u);
    owner.setContents(screenshot);
    EXPECT_TRUE(target.fetch("image/png")) << "the image put back waited for its other encodings";
    EXPECT_EQ(encoders.pending(), encodings) << "an encoding was asked for again";

    EXPECT_EQ(encoders.runUntilIdle(), encodings);
    ClipboardApplication later(desktop->display());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        // A reader slow to ask may have asked while the text was on the clipboard: it asks again.
        auto served = readers[i].get();
        expectServed(asked[i], served ? served : later.fetch(asked[i]), image);
    }
    EXPECT_EQ(encoders.pending(), 0u) << "an encoding made was made again";
}

// At quit a clipboard manager may ask for every target of the screenshot the clipboard holds, one
// after another (CopyQ) or all in one MULTIPLE request (GNOME's settings daemon): every encoding is
// started before the manager is even asked, so that they are made side by side, and it gets every
// one. A Full HD screenshot: most of a 4K one's hand-over (15.5 s of an ASan build on a loaded
// machine) is the manager reading its four 25 MB encodings in increments, which this test need not
// pay for to tell the encodings started at once.
TEST(X11PasteboardTests, AtQuitAClipboardManagerAskingForEveryTargetOfAScreenshotGetsEachOne)
{
    TARNWELL_START_DESKTOP(desktop, {});
    const QImage image = screenshotImage(1920, 1080);
    const auto screenshot = heldScreenshot(image);
    std::set<std::string> encodings;
    for (const auto& representation : screenshot) {
        if (!representation.madeFrom.empty()) {
            encodings.insert(platform::imageEncoding(representation.type));
        }
    }
    const struct {
        EveryTargetClipboardManager::Way way;
        const char* reason;
    } cases[] = {
        {EveryTargetClipboardManager::Way::oneByOne, "asking target by target"},
        {EveryTargetClipboardManager::Way::multiple, "asking in one MULTIPLE request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        CountingEncoders encoders;
        std::atomic<std::size_t> startedWhenAsked = 0;
        EveryTargetClipboardManager manager(desktop->display(), c.way, [&] { startedWhenAsked = encoders.started(); });
        const auto quit = desktop_test::Clock::now();
        std::make_unique<X11Pasteboard>(desktop->display(), X11Pasteboard::clipboardSelection,
                                        X11Pasteboard::largestSnapshot, encoders)
            ->setContents(screenshot); // and the process quits
        const auto handOver = std::chrono::duration_cast<std::chrono::milliseconds>(desktop_test::Clock::now() - quit);
        RecordProperty(c.way == EveryTargetClipboardManager::Way::multiple ? "multipleHandOverMs" : "handOverMs",
                       std::to_string(handOver.count()));

        const auto saved = manager.saved();
        ASSERT_TRUE(saved) << "the clipboard manager was never asked to save, or never finished";
        EXPECT_EQ(startedWhenAsked, encodings.size()) << "encodings started before the manager was asked";
        EXPECT_EQ(encoders.started(), encodings.size()) << "each made once";
        for (const auto& representation : screenshot) {
            const auto found = saved->find(representation.type);
            ASSERT_NE(found, saved->end()) << representation.type << " was not offered";
            expectServed(representation.type, found->second, image);
        }
    }
}

// A clipboard manager fetches what it saves with one MULTIPLE request: each pair is answered into
// its own property, large ones in increments side by side (encodings made on request among them,
// once made), and a pair that cannot be served has its property named None in the list written
// back, the others served all the same.
TEST(X11PasteboardTests, AMultipleRequestAnswersEachPairIntoItsPropertyAndNamesTheRefusedOnesNone)
{
    TARNWELL_START_DESKTOP(desktop, {});
    // Noise, so that even its PNG is past one request.
    QImage image(640, 480, QImage::Format_RGB32);
    std::uint32_t noise = 1;
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            noise = noise * 1664525u + 1013904223u;
            row[x] = qRgb(static_cast<int>(noise >> 24), static_cast<int>(noise >> 16) & 0xff,
                          static_cast<int>(noise >> 8) & 0xff);
        }
    }
    Pasteboard::Contents contents = heldScreenshot(image);
    contents.push_back(PasteboardRepresentation::bytes("UTF8_STRING", "grüße"));
    const auto& png = contents.front().data;
    ASSERT_GT(png.size(), 256u * 1024) << "the PNG is sent in increments";
    enum class Expect { asHeld, sameImage, refused };
    const struct {
        const char* target;
        Expect expect;
        const char* reason;
    } pairs[] = {
        {"UTF8_STRING", Expect::asHeld, "held as it came, in one piece"},
        {"image/png", Expect::asHeld, "held as it came, in increments"},
        {"image/gif", Expect::refused, "not offered"},
        {"image/bmp", Expect::sameImage, "made on request, in increments beside the PNG's"},
        {"MULTIPLE", Expect::refused, "a MULTIPLE inside MULTIPLE is not served"},
        {"image/tiff", Expect::sameImage, "another encoding made on request, in increments too"},
        {"TARGETS", Expect::asHeld, "what the clipboard offers, in the same request"},
    };
    X11Pasteboard owner(desktop->display());
    owner.setContents(contents);
    ClipboardApplication manager(desktop->display(), ClipboardApplication::Kind::background);
    std::vector<std::string> targets;
    for (const auto& pair : pairs) {
        targets.emplace_back(pair.target);
    }
    const auto offered = manager.fetch("TARGETS");
    const auto answered = manager.fetchMultiple(targets);
    ASSERT_TRUE(answered) << "the request was refused, or an answer is missing";
    for (std::size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(pairs[i].reason);
        const auto& value = answered->at(i);
        switch (pairs[i].expect) {
        case Expect::asHeld: {
            const auto held = std::ranges::find(contents, targets[i], &PasteboardRepresentation::type);
            const auto expected = held != contents.end() ? std::optional(held->data) : offered;
            EXPECT_TRUE(value == expected) << targets[i];
            break;
        }
        case Expect::sameImage:
            ASSERT_TRUE(value) << targets[i] << " refused";
            EXPECT_EQ(desktop_test::decodedImage(*value), image) << targets[i];
            break;
        case Expect::refused:
            EXPECT_EQ(value, std::nullopt) << targets[i];
            break;
        }
    }
}

// Beside xfce4-clipman, the clipboard manager of Xfce, a clipboard this process still holds as it
// quits, a web page's text or a 4K screenshot, is read back in every format once the process is
// gone: each as it was held, the PNG byte for byte, and each encoding made from it the same image.
// Debian's 1.6.2 has limits of its own: it never answers SAVE_TARGETS, so each quit waits out the
// hand-over's pause (newer versions and GNOME's settings daemon fetch with MULTIPLE, which the
// tests above cover); it reads every target of the clipboard at each change of its owner, one by
// one, and takes the clipboard over only once the owner has left, some time after the quit, so the
// reader waits for that; and where there is no system tray it quits by itself 60 s after its start,
// so each case has a desktop and a clipman of its own.
TEST(X11PasteboardTests, AtQuitXfceClipmanTakesOverTextOrAScreenshotInEveryFormat)
{
    const auto clipman = desktop_test::findExecutable("xfce4-clipman");
    if (!clipman) {
        GTEST_SKIP() << "xfce4-clipman is not installed (scripts/setup installs it)";
    }
    Pasteboard::Contents page = platform::textContents("Grüße – ein Absatz");
    page.push_back(PasteboardRepresentation::bytes("text/html", "<p>Grüße – <b>ein</b> Absatz</p>"));
    const QImage image = screenshotImage();
    const struct {
        Pasteboard::Contents contents;
        const char* reason;
    } cases[] = {
        {page, "a web page's text, plain and HTML"},
        {heldScreenshot(image), "a 4K screenshot, as PNG and every encoding made from it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        TARNWELL_START_DESKTOP(desktop, {.sessionBus = true});
        const platform::TemporaryDirectory home;
        // Its settings and history in a folder of its own.
        std::vector<std::string> environment = desktop->environment();
        environment.insert(environment.end(), {"HOME=" + home.path().string(),
                                               "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                               "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                               "XDG_CACHE_HOME=" + (home.path() / "cache").string()});
        desktop_test::ChildProcess manager({*clipman}, environment);
        platform::X11Connection connection(desktop->display());
        const auto owned = [&](const char* selection) {
            return XGetSelectionOwner(connection.display(), connection.atom(selection)) != None;
        };
        ASSERT_TRUE(eventually([&] { return owned("CLIPBOARD_MANAGER"); }))
            << "xfce4-clipman did not take CLIPBOARD_MANAGER\n" << manager.unread();

        std::make_unique<X11Pasteboard>(desktop->display())->setContents(c.contents); // and the process quits
        // Our window went with the process: an owner now is the manager, the only other client.
        ASSERT_TRUE(eventually([&] { return owned("CLIPBOARD"); }))
            << "xfce4-clipman did not take the clipboard over\n" << manager.unread();

        ClipboardApplication reader(desktop->display());
        for (const auto& representation : c.contents) {
            const auto served = reader.fetch(representation.type);
            if (representation.madeFrom.empty()) {
                EXPECT_TRUE(served == representation.data) << representation.type << " not as held";
            } else {
                expectServed(representation.type, served, image);
            }
        }
        EXPECT_FALSE(manager.waitForStatus(std::chrono::milliseconds(20)))
            << "xfce4-clipman quit by itself while it was read, its 60 s past\n" << manager.unread();
    }
}
