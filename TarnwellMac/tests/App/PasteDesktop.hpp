#pragma once

#include "PatientPasteboard.hpp"
#include "WatchedKeyEventPoster.hpp"

#include "TestSupport/Desktop/DesktopSession.hpp"

#include "TarnwellMac/App/PasteService.hpp"

#include "Platform/AppKit/X11KeyboardState.hpp"
#include "Platform/AppKit/X11Pasteboard.hpp"
#include "Platform/AppKit/X11Workspace.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/SerialExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/SystemClock.hpp"

#include <chrono>
#include <future>
#include <string>

namespace tarnwell::test {

// The real desktop behind the paste service, which runs on its own main thread. The service's
// clock moves only when the test says, once what it waits for has happened: a time the service
// allows (the target's fetch within 1.6 s, say) never runs out on a loaded machine.
class PasteDesktop {
public:
    explicit PasteDesktop(const desktop_test::DesktopSession& desktop)
        : pasteboard(desktop.display()),
          keys(desktop.display()),
          keyboard(desktop.display()),
          workspace(desktop.display()),
          service(patientPasteboard, keys, keyboard, workspace, mainThread, clock)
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
    void passTimeTo(platform::Clock::Duration sincePlaced)
    {
        if (sincePlaced > passed_) {
            clock.advance(sincePlaced - passed_);
            passed_ = sincePlaced;
        }
    }

    // Starts watching on the main thread, as the panel offering the text does, for a take within
    // `limit`.
    platform::TaskHandle<bool> watchForATake(std::chrono::milliseconds limit)
    {
        std::promise<platform::TaskHandle<bool>> started;
        mainThread.post([&] {
            started.set_value(platform::spawn(mainThread, service.takenWithin(limit), platform::SystemClock::shared()));
        });
        return started.get_future().get();
    }

    // Returns once the clipboard's thread has handled every change of owner the X server made so
    // far that it is told of.
    void catchUp()
    {
        std::promise<void> caughtUp;
        pasteboard.catchUp([&] { caughtUp.set_value(); });
        caughtUp.get_future().wait();
    }

    platform::X11Pasteboard pasteboard;
    PatientPasteboard patientPasteboard{pasteboard};
    WatchedKeyEventPoster keys;
    platform::X11KeyboardState keyboard;
    platform::X11Workspace workspace;
    platform::ManualClock clock;
    platform::SerialExecutor mainThread;
    PasteService service;

private:
    static platform::Task<void> report(platform::TaskHandle<PasteOutcome> pasting, std::promise<PasteOutcome>& outcome)
    {
        auto value = pasting.value();
        outcome.set_value(co_await std::move(value));
    }

    platform::Clock::Duration passed_{}; // since the text was placed
};

} // namespace tarnwell::test
