// Qt before Xlib, whose macros (Status, None) break Qt's headers.
#include <QImage>

#include "TestSupport/Desktop/ApplicationScreen.hpp"
#include "TestSupport/Desktop/ClipboardApplication.hpp"
#include "TestSupport/Desktop/ImageComparison.hpp"
#include "TestSupport/Desktop/TerminalReceiver.hpp"
#include "TestSupport/Desktop/TextWindow.hpp"
#include "TestSupport/Desktop/XTestKeyboard.hpp"
#include "TestSupport/Gate.hpp"

#include "TarnwellMac/App/PasteService.hpp"

#include "Platform/AppKit/X11KeyEventPoster.hpp"
#include "Platform/AppKit/X11KeyboardState.hpp"
#include "Platform/AppKit/X11Pasteboard.hpp"
#include "Platform/AppKit/X11Workspace.hpp"
#include "Platform/Runtime/SerialExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <span>

using desktop_test::decodedImage;
using desktop_test::helperLimit;
using desktop_test::largestChannelDifference;
using platform::Pasteboard;
using platform::PasteboardRepresentation;

namespace {

// The user's clipboard before the dictation, served by another application: text and an image.
const Pasteboard::Contents usersClipboard = {
    PasteboardRepresentation::bytes("UTF8_STRING", "the user's text"),
    PasteboardRepresentation::bytes("image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20)),
};

// The real poster, telling the test each time the paste service asked it for a keystroke (once
// the keystroke reached the X server, or was kept back).
class WatchedKeyEventPoster final : public platform::KeyEventPoster {
public:
    explicit WatchedKeyEventPoster(const std::optional<std::string>& displayName) : poster_(displayName) {}

    bool canPost() const override { return poster_.canPost(); }
    bool post(const platform::KeyChord& chord) override
    {
        const bool posted = poster_.post(chord);
        tell();
        return posted;
    }
    ClaimedPost postClaimed(const platform::KeyChord& chord, std::span<const platform::SelectionClaim> claims) override
    {
        const ClaimedPost posted = poster_.postClaimed(chord, claims);
        tell();
        return posted;
    }

    // Set before the first paste.
    std::function<void()> asked;

private:
    void tell() const
    {
        if (asked) {
            asked();
        }
    }

    platform::X11KeyEventPoster poster_;
};

// The reads of a clipboard under way, counted from whichever thread starts or ends one.
class ReadsUnderWay {
public:
    void started()
    {
        const std::lock_guard lock(mutex_);
        ++count_;
    }
    void ended()
    {
        const std::lock_guard lock(mutex_);
        --count_;
        ended_.notify_all();
    }
    // Waits until none is under way, helperLimit at most; false when one still is.
    bool waitForNone()
    {
        std::unique_lock lock(mutex_);
        return ended_.wait_for(lock, helperLimit, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    int count_ = 0;
};

// The clipboard the paste service uses, keeping count of the reads under way: they are measured on
// the service's clock, which the test moves only once none is. A read ends once its reader was
// told, so whatever the reader does next on the main thread was posted there before.
class CountedPasteboard final : public Pasteboard {
public:
    explicit CountedPasteboard(Pasteboard& board) : board_(board) {}

    std::optional<std::string> string() override { return board_.string(); }
    Contents snapshot() override { return board_.snapshot(); }
    void takeSnapshot(std::function<void(std::optional<Contents>)> done) override
    {
        reads_->started();
        board_.takeSnapshot([reads = reads_, done = std::move(done)](std::optional<Contents> contents) {
            done(std::move(contents));
            reads->ended();
        });
    }
    void takeString(std::chrono::milliseconds limit, std::function<void(std::optional<std::string>)> done) override
    {
        reads_->started();
        board_.takeString(limit, [reads = reads_, done = std::move(done)](std::optional<std::string> text) {
            done(std::move(text));
            reads->ended();
        });
    }
    ChangeCount setString(std::string_view text) override { return board_.setString(text); }
    ChangeCount setContents(Contents contents) override { return board_.setContents(std::move(contents)); }
    ChangeCount changeCount() const override { return board_.changeCount(); }
    std::uint64_t readCount(ChangeCount count) const override { return board_.readCount(count); }
    void whenRead(ChangeCount count, std::uint64_t readsSoFar, std::function<void()> callback) override
    {
        board_.whenRead(count, readsSoFar, std::move(callback));
    }
    std::optional<platform::SelectionClaim> claim(ChangeCount count) const override { return board_.claim(count); }
    void catchUp(std::function<void()> done) override { board_.catchUp(std::move(done)); }
    bool takenByFocusedApplicationSince(ChangeCount count) const override
    {
        return board_.takenByFocusedApplicationSince(count);
    }
    bool leftWithoutOwner(ChangeCount count) const override { return board_.leftWithoutOwner(count); }

    // Waits until no read is under way, helperLimit at most; false when one still is.
    bool waitForReadsToEnd() { return reads_->waitForNone(); }

private:
    Pasteboard& board_;
    // Shared with the reads' callbacks, which the clipboard's thread may call after this is gone.
    std::shared_ptr<ReadsUnderWay> reads_ = std::make_shared<ReadsUnderWay>();
};

// Another client's clipboard on `clock`, for reading: as long as the test does not move the clock,
// a read waits for the owner's answers however slow a loaded machine makes them.
std::unique_ptr<platform::X11Pasteboard> readerOn(const desktop_test::DesktopSession& desktop,
                                                  const platform::Clock& clock)
{
    return std::make_unique<platform::X11Pasteboard>(desktop.display(), platform::X11Pasteboard::clipboardSelection,
                                                     platform::X11Pasteboard::largestSnapshot,
                                                     platform::ThreadPool::shared(), clock);
}

// The real desktop behind the paste service, which runs on its own main thread. The service's
// clock, which its clipboard's limits go by too, moves only when the test says, once what it waits
// for has happened: a time the service allows (the target's fetch within 1.6 s, say) or an answer
// the clipboard waits for never runs out on a loaded machine.
class PasteDesktop {
public:
    explicit PasteDesktop(const desktop_test::DesktopSession& desktop)
        : pasteboard(desktop.display(), platform::X11Pasteboard::clipboardSelection,
                     platform::X11Pasteboard::largestSnapshot, platform::ThreadPool::shared(), clock),
          keys(desktop.display()),
          keyboard(desktop.display()),
          workspace(desktop.display()),
          service(countedPasteboard, keys, keyboard, workspace, mainThread, clock)
    {
    }

    // Pastes on the main thread, moves the service's clock to the keystroke once the text is placed
    // and waits for the outcome. Where that waits on the clock (no fetch came), the time the
    // service gives the target's fetch passes once a helper could have answered.
    tarnwell::PasteOutcome pasteAndWait(std::string text)
    {
        const std::size_t timersBefore = clock.pendingTimers();
        std::promise<tarnwell::PasteOutcome> outcome;
        mainThread.post(
            [&] { platform::spawn(mainThread, report(service.pasteText(text, "record-1"), outcome), clock); });
        auto reported = outcome.get_future();
        // The keystroke's wait and the restore's, both set once the text is placed.
        clock.waitForPendingTimers(timersBefore + 2);
        passTimeTo(tarnwell::PasteService::keystrokeDelay);
        if (reported.wait_for(helperLimit) != std::future_status::ready) {
            passTimeTo(tarnwell::PasteService::earliestRestore + tarnwell::PasteService::fetchWaitLimit);
        }
        return reported.get();
    }

    // Moves the service's clock on to `sincePlaced` after the text was placed, unless it is there.
    // The main thread is held meanwhile, once the clipboard's reads under way have ended: what the
    // service does at each of its times, a read included, starts from the time moved to.
    void passTimeTo(platform::Clock::Duration sincePlaced)
    {
        if (sincePlaced <= passed_) {
            return;
        }
        testsupport::Gate held;
        // Shared: the main thread may still wait on it once this returns.
        const auto moved = std::make_shared<testsupport::Gate>();
        mainThread.post([&held, moved] {
            held.open();
            moved->wait();
        });
        held.wait();
        EXPECT_TRUE(countedPasteboard.waitForReadsToEnd()) << "a read of the clipboard never ended";
        clock.advance(sincePlaced - passed_);
        passed_ = sincePlaced;
        moved->open();
    }

    // Returns once the service's clipboard has heard of everything the X server did so far.
    void catchUp()
    {
        std::promise<void> caughtUp;
        pasteboard.catchUp([&] { caughtUp.set_value(); });
        caughtUp.get_future().wait();
    }

    // Watches on the main thread, as the panel offering the text does, for a take within `limit`
    // while `meanwhile` runs, and waits for the answer: the watch looks once more after that, and
    // its time runs out once a helper could have answered.
    bool takeSeenWithin(std::chrono::milliseconds limit, const std::function<void()>& meanwhile)
    {
        std::promise<bool> seen;
        testsupport::Gate watching;
        mainThread.post([&] {
            auto watch = platform::spawn(mainThread, service.takenWithin(limit), clock);
            platform::spawn(mainThread, report(std::move(watch), seen), clock);
            watching.open();
        });
        watching.wait();
        meanwhile();
        catchUp();
        passTimeTo(passed_ + tarnwell::PasteService::takenPollInterval);
        auto reported = seen.get_future();
        if (reported.wait_for(helperLimit) != std::future_status::ready) {
            passTimeTo(passed_ + limit);
        }
        return reported.get();
    }

    platform::ManualClock clock;
    platform::X11Pasteboard pasteboard;
    CountedPasteboard countedPasteboard{pasteboard};
    WatchedKeyEventPoster keys;
    platform::X11KeyboardState keyboard;
    platform::X11Workspace workspace;
    platform::SerialExecutor mainThread;
    tarnwell::PasteService service;

private:
    template <class T>
    static platform::Task<void> report(platform::TaskHandle<T> running, std::promise<T>& outcome)
    {
        auto value = running.value();
        outcome.set_value(co_await std::move(value));
    }

    platform::Clock::Duration passed_{}; // since the text was placed
};

// Waits until another client, reading on `clock`, reads `expected` from the clipboard, at most `limit`.
bool clipboardComesBack(const desktop_test::DesktopSession& desktop, const platform::Clock& clock,
                        const Pasteboard::Contents& expected,
                        std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto checker = readerOn(desktop, clock);
    const auto deadline = desktop_test::Clock::now() + limit;
    while (desktop_test::Clock::now() < deadline) {
        if (checker->snapshot() == expected) {
            return true;
        }
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(50));
    }
    return false;
}

// Waits until the clipboard's text, read on `clock`, is `text`, at most helperLimit; when it came.
std::optional<desktop_test::Clock::time_point>
clipboardTextBecomes(const desktop_test::DesktopSession& desktop, const platform::Clock& clock, const std::string& text)
{
    const auto checker = readerOn(desktop, clock);
    const auto deadline = desktop_test::Clock::now() + helperLimit;
    while (desktop_test::Clock::now() < deadline) {
        if (checker->string() == text) {
            return desktop_test::Clock::now();
        }
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Whether the clipboard's text, read on `clock`, stays `text` until `until`, looked at as often as a
// take is.
bool clipboardTextStays(const desktop_test::DesktopSession& desktop, const platform::Clock& clock,
                        const std::string& text, desktop_test::Clock::time_point until)
{
    const auto checker = readerOn(desktop, clock);
    while (desktop_test::Clock::now() < until) {
        if (checker->string() != text) {
            return false;
        }
        desktop_test::pauseBetweenLooks(tarnwell::PasteService::takenPollInterval);
    }
    return checker->string() == text;
}

} // namespace

TEST(PasteServiceDesktopTests, ATextFieldInAnotherProcessGetsTheDictationAndTheUsersClipboardComesBackWhole)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    platform::X11Pasteboard usersApplication(desktop->display());
    usersApplication.setContents(usersClipboard);
    PasteDesktop paste(*desktop);
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});

    EXPECT_EQ(paste.pasteAndWait("dictated words"), tarnwell::PasteOutcome::pasted);

    EXPECT_EQ(field->waitForLine("text:", helperLimit), "text:dictated words");
    paste.passTimeTo(tarnwell::PasteService::earliestRestore);
    EXPECT_TRUE(clipboardComesBack(*desktop, paste.clock, usersClipboard));
}

// A clipboard manager that takes the clipboard as soon as the text is placed, before the paste
// keystroke: the keystroke would paste the manager's content, so none goes out and the field is
// left as it was. The paste is reported as taken (the text is no longer on the clipboard for the
// user to paste) rather than as waiting there.
TEST(PasteServiceDesktopTests, AClipboardTakenBeforeTheKeystrokeGetsNoKeystrokeAndIsReportedTaken)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    PasteDesktop paste(*desktop);
    platform::X11Pasteboard manager(desktop->display());
    paste.service.setTextPlacedHook(
        [&](const std::string&, const std::optional<std::string>&) { manager.setString("the selected words"); });
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});

    EXPECT_EQ(paste.pasteAndWait("dictated words"), tarnwell::PasteOutcome::clipboardTaken);

    // A keystroke's paste would have come before the outcome, which waits for a fetch after a
    // keystroke: a key typed now makes the field's first change only when no keystroke went out.
    desktop_test::XTestKeyboard(desktop->display()).tap("z");
    EXPECT_EQ(field->waitForLine("text:", helperLimit), "text:z") << "the field was changed";
}

// The take reaches the X server before the keystroke, but this process's clipboard thread, held
// meanwhile, has not yet handled its loss of the clipboard, so the change count still says ours:
// the owner the server names as the keystroke goes out is what counts, and no keystroke goes out.
TEST(PasteServiceDesktopTests, AClipboardTakenOnTheServerBeforeTheKeystrokeGetsNoneThoughItsLossIsNotYetHandled)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    PasteDesktop paste(*desktop);
    platform::X11Pasteboard manager(desktop->display());
    testsupport::Gate keystrokeAsked;
    paste.keys.asked = [&] { keystrokeAsked.open(); };
    paste.service.setTextPlacedHook([&](const std::string&, const std::optional<std::string>&) {
        // The clipboard's thread is held until the keystroke was asked for: a read of our own
        // text is handed over on that thread, at once.
        testsupport::Gate held;
        paste.pasteboard.takeString(helperLimit, [&](const std::optional<std::string>&) {
            held.open();
            keystrokeAsked.wait();
        });
        held.wait();
        manager.setString("the selected words");
    });
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor", "--paste-times"});

    const auto outcome = paste.pasteAndWait("dictated words");
    keystrokeAsked.open(); // the clipboard's thread goes on, whatever was asked

    EXPECT_EQ(outcome, tarnwell::PasteOutcome::clipboardTaken);
    // A keystroke would have been answered before the outcome, which waits for a fetch after it:
    // a key typed now makes the field's first line unless the paste key came.
    desktop_test::XTestKeyboard(desktop->display()).tap("z");
    EXPECT_EQ(field->readLine(helperLimit), "text:z") << "the paste keystroke came, or the field was changed";
}

// A manager keeping the selections in step re-owns the clipboard with the very text placed, before
// the keystroke: read back, it is no take, so the keystroke goes out and the field gets the text
// from that manager. That fetch cannot be seen, so the paste is not claimed: the text stays on the
// clipboard to paste by hand, and the user's clipboard comes back at the hold's end.
TEST(PasteServiceDesktopTests, AClipboardReownedWithTheVeryTextBeforeTheKeystrokeIsUnseenAndComesBackLater)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    platform::X11Pasteboard usersApplication(desktop->display());
    usersApplication.setContents(usersClipboard);
    PasteDesktop paste(*desktop);
    platform::X11Pasteboard syncer(desktop->display());
    paste.service.setTextPlacedHook(
        [&](const std::string& text, const std::optional<std::string>&) { syncer.setString(text); });
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});

    EXPECT_EQ(paste.pasteAndWait("dictated words"), tarnwell::PasteOutcome::pasteUnseen);

    EXPECT_EQ(field->waitForLine("text:", helperLimit), "text:dictated words");
    EXPECT_EQ(readerOn(*desktop, paste.clock)->string(), "dictated words") << "not left to paste by hand";
    paste.passTimeTo(tarnwell::PasteService::unfetchedHoldLimit - std::chrono::milliseconds(1));
    // The hold's end, the one wait left: set once the restore found the text still served.
    paste.clock.waitForPendingTimers(1);
    EXPECT_EQ(readerOn(*desktop, paste.clock)->string(), "dictated words")
        << "the user's clipboard came back before the hold's end";
    paste.passTimeTo(tarnwell::PasteService::unfetchedHoldLimit);
    EXPECT_TRUE(clipboardComesBack(*desktop, paste.clock, usersClipboard));
}

// The user selects the dictated text in the field and copies it (Ctrl+A, Ctrl+C) just after their
// clipboard came back: the field's application then serves the very text the paste placed, as a
// manager putting it back would, but it is the application the user works in, and the copy is
// theirs: it stays.
TEST(PasteServiceDesktopTests, TheUsersCopyOfTheDictatedTextJustAfterTheRestoreStays)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    platform::X11Pasteboard usersApplication(desktop->display());
    usersApplication.setContents(usersClipboard);
    PasteDesktop paste(*desktop);
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});
    ASSERT_EQ(paste.pasteAndWait("dictated words"), tarnwell::PasteOutcome::pasted);
    ASSERT_EQ(field->waitForLine("text:", helperLimit), "text:dictated words");
    paste.passTimeTo(tarnwell::PasteService::earliestRestore);
    ASSERT_TRUE(clipboardComesBack(*desktop, paste.clock, usersClipboard));

    desktop_test::XTestKeyboard keyboard(desktop->display());
    keyboard.chord({"Control_L"}, "a");
    keyboard.chord({"Control_L"}, "c");
    ASSERT_TRUE(clipboardTextBecomes(*desktop, paste.clock, "dictated words"))
        << "the field's copy never reached the clipboard";

    // The watch over the restored clipboard looks once more, and finds the copy.
    paste.passTimeTo(tarnwell::PasteService::earliestRestore + tarnwell::PasteService::takenPollInterval);
    EXPECT_TRUE(clipboardTextStays(*desktop, paste.clock, "dictated words",
                                   desktop_test::Clock::now() + tarnwell::PasteService::reownWatchLimit +
                                       tarnwell::PasteService::readBackLimit))
        << "the user's copy was undone";
}

// A manager keeping the selections in step serves the dictated text and quits during the hold
// (closed or restarted): the clipboard is left without an owner. Nobody copied anything, so the
// user's clipboard comes back at the hold's end.
TEST(PasteServiceDesktopTests, AClipboardLeftWithoutAnOwnerDuringTheHoldGetsTheUsersClipboardBack)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    platform::X11Pasteboard usersApplication(desktop->display());
    usersApplication.setContents(usersClipboard);
    PasteDesktop paste(*desktop);
    auto syncer = std::make_unique<platform::X11Pasteboard>(desktop->display());
    paste.service.setTextPlacedHook(
        [&](const std::string& text, const std::optional<std::string>&) { syncer->setString(text); });
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});
    ASSERT_EQ(paste.pasteAndWait("dictated words"), tarnwell::PasteOutcome::pasteUnseen);
    ASSERT_EQ(field->waitForLine("text:", helperLimit), "text:dictated words");

    syncer.reset();

    EXPECT_EQ(readerOn(*desktop, paste.clock)->snapshot(), Pasteboard::Contents{}) << "still owned";
    paste.catchUp();
    paste.passTimeTo(tarnwell::PasteService::unfetchedHoldLimit - std::chrono::milliseconds(1));
    // The hold's end, or the watch over the clipboard given back: one wait is left either way.
    paste.clock.waitForPendingTimers(1);
    paste.passTimeTo(tarnwell::PasteService::unfetchedHoldLimit);
    EXPECT_TRUE(clipboardComesBack(*desktop, paste.clock, usersClipboard));
}

// While a manager keeping the selections in step serves the dictated text, the user copies other
// text in another application, taking the clipboard from that manager, not from this process: the
// panel's watch sees the take all the same.
TEST(PasteServiceDesktopTests, ACopyWhileAnotherApplicationServesTheTextIsATake)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    PasteDesktop paste(*desktop);
    platform::X11Pasteboard syncer(desktop->display());
    paste.service.setTextPlacedHook(
        [&](const std::string& text, const std::optional<std::string>&) { syncer.setString(text); });
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});
    ASSERT_EQ(paste.pasteAndWait("dictated words"), tarnwell::PasteOutcome::pasteUnseen);
    platform::X11Pasteboard elsewhere(desktop->display());

    EXPECT_TRUE(paste.takeSeenWithin(helperLimit, [&] { elsewhere.setString("copied elsewhere"); }))
        << "the take went unseen";
}

// A VTE terminal pastes the clipboard with Control+Shift+V; a plain Control+V would reach the
// shell as ^V.
TEST(PasteServiceDesktopTests, AVteTerminalGetsTheTextThroughControlShiftV)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    const auto sakura = desktop_test::findExecutable("sakura");
    if (!sakura) {
        GTEST_SKIP() << "sakura is not installed (scripts/setup installs it)";
    }
    PasteDesktop paste(*desktop);
    const desktop_test::TerminalReceiver received(6);
    desktop_test::ChildProcess terminal({*sakura, "-x", "sh -c '" + received.command() + "'"}, desktop->environment());
    desktop_test::Screen screen(desktop->display());
    ASSERT_TRUE(screen.waitForActiveClass("Sakura", helperLimit)) << "the terminal never got the focus";

    EXPECT_EQ(paste.pasteAndWait("ls -la"), tarnwell::PasteOutcome::pasted);
    EXPECT_EQ(received.waitForInput(helperLimit), "ls -la");
}

// A screenshot copied in a GTK application: one image offered as PNG, JPEG, TIFF and BMP (three
// names) and ICO, each encoded on request; a 4K screenshot's BMPs are 25 MB each, more than a
// snapshot keeps in all. The image is kept once, as PNG, and given back in every encoding.
TEST(PasteServiceDesktopTests, AScreenshotOnTheClipboardIsPastedOverAndComesBackInEveryEncoding)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    desktop_test::ChildProcess gtk({"/usr/bin/python3", desktop_test::helperPath("image_owner.py")},
                                   desktop->environment());
    // A 4K image takes it a while on a busy machine; without GTK's Python bindings it ends at once.
    if (!gtk.waitForLine("ready", desktop_test::appStartLimit)) {
        ASSERT_TRUE(gtk.waitForStatus(helperLimit)) << "the GTK image owner neither started nor ended";
        GTEST_SKIP() << "the GTK image owner ended without starting (scripts/setup installs python3-gi and "
                        "gir1.2-gtk-3.0)";
    }
    desktop_test::ClipboardApplication viewer(desktop->display());
    const auto offered = viewer.targets();
    ASSERT_TRUE(offered);
    std::map<std::string, std::vector<unsigned char>> delivered; // by GTK, each encoding it can make
    for (const auto& target : *offered) {
        if (target.starts_with("image/") || target.find("ico") != std::string::npos) {
            if (auto bytes = viewer.fetch(target)) {
                delivered[target] = std::move(*bytes);
            }
        }
    }
    ASSERT_TRUE(delivered.contains("image/png") && delivered.contains("image/bmp") && delivered.contains("image/tiff"))
        << "GTK offers the image as PNG, BMP and TIFF";
    const auto png = delivered.at("image/png");
    PasteDesktop paste(*desktop);
    {
        const auto reader = readerOn(*desktop, paste.clock);
        std::size_t held = 0;
        for (const auto& representation : reader->snapshot()) {
            held += representation.data.size();
        }
        EXPECT_EQ(held, png.size()) << "the image is held once, as PNG";
        RecordProperty("bytesHeld", std::to_string(held));
    }
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});

    EXPECT_EQ(paste.pasteAndWait("dictated words"), tarnwell::PasteOutcome::pasted);

    EXPECT_EQ(field->waitForLine("text:", helperLimit), "text:dictated words");
    paste.passTimeTo(tarnwell::PasteService::earliestRestore);
    const auto deadline = desktop_test::Clock::now() + helperLimit;
    while (viewer.fetch("image/png") != png && desktop_test::Clock::now() < deadline) {
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(viewer.fetch("image/png") == png) << "the PNG came back byte for byte";
    const auto restored = viewer.targets();
    ASSERT_TRUE(restored);
    const QImage original = decodedImage(png);
    for (const auto& [target, bytes] : delivered) {
        SCOPED_TRACE(target);
        EXPECT_NE(std::ranges::find(*restored, target), restored->end()) << "no longer offered";
        const auto served = viewer.fetch(target);
        ASSERT_TRUE(served) << "offered but not made";
        const QImage image = decodedImage(*served);
        ASSERT_EQ(image.size(), original.size());
        // JPEG is lossy: GTK's own copy differs from the PNG as much.
        const bool lossy = target == "image/jpeg";
        const int allowed = lossy ? largestChannelDifference(decodedImage(bytes), original) + 8 : 0;
        EXPECT_LE(largestChannelDifference(image, original), allowed);
    }
}
