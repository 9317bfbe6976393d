#pragma once

#include "CountedPasteboard.hpp"
#include "WatchedKeyEventPoster.hpp"

#include "TestSupport/Desktop/DesktopSession.hpp"
#include "TestSupport/Gate.hpp"

#include "TarnwellMac/App/PasteService.hpp"

#include "Platform/AppKit/X11KeyboardState.hpp"
#include "Platform/AppKit/X11Pasteboard.hpp"
#include "Platform/AppKit/X11Workspace.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/SerialExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace tarnwell::test {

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
    PasteOutcome pasteAndWait(std::string text)
    {
        const std::size_t timersBefore = clock.pendingTimers();
        std::promise<PasteOutcome> outcome;
        mainThread.post(
            [&] { platform::spawn(mainThread, report(service.pasteText(text, "record-1"), outcome), clock); });
        auto reported = outcome.get_future();
        // The keystroke's wait and the restore's, both set once the text is placed.
        clock.waitForPendingTimers(timersBefore + 2);
        passTimeTo(PasteService::keystrokeDelay);
        if (reported.wait_for(desktop_test::helperLimit) != std::future_status::ready) {
            passTimeTo(PasteService::earliestRestore + PasteService::fetchWaitLimit);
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

    // Returns once the clipboard's thread has handled every change of owner the X server made so
    // far that it is told of.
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
        passTimeTo(passed_ + PasteService::takenPollInterval);
        auto reported = seen.get_future();
        if (reported.wait_for(desktop_test::helperLimit) != std::future_status::ready) {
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
    PasteService service;

private:
    template <class T>
    static platform::Task<void> report(platform::TaskHandle<T> running, std::promise<T>& outcome)
    {
        auto value = running.value();
        outcome.set_value(co_await std::move(value));
    }

    platform::Clock::Duration passed_{}; // since the text was placed
};

} // namespace tarnwell::test
