#include "TarnwellMac/App/PasteService.hpp"

#include "Platform/AppKit/PasteChord.hpp"
#include "Platform/Runtime/Continuation.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Platform/Runtime/Spawn.hpp"

#include <utility>

namespace tarnwell {

struct PasteService::PendingRestore {
    platform::Pasteboard::Contents previous; // the user's clipboard, every format
    platform::Pasteboard::ChangeCount ours = 0;
    bool superseded = false; // a later paste took `previous` over
};

namespace {

// Ends once another client has fetched the content written at `ours` more than `readsBefore` times.
platform::Task<void> fetched(platform::Pasteboard& pasteboard, platform::Pasteboard::ChangeCount ours,
                             std::uint64_t readsBefore)
{
    co_await platform::withContinuation<void>([&pasteboard, ours, readsBefore](platform::Continuation<void> next) {
        pasteboard.whenRead(ours, readsBefore, [next] { next.resume(); });
    });
}

} // namespace

PasteService::PasteService(platform::Pasteboard& pasteboard, platform::KeyEventPoster& keyPoster,
                           platform::Workspace& workspace, platform::Executor& mainExecutor, platform::Clock& clock)
    : pasteboard_(pasteboard), keyPoster_(keyPoster), workspace_(workspace), mainExecutor_(mainExecutor), clock_(clock)
{
}

platform::TaskHandle<void> PasteService::pasteText(std::string text, std::optional<std::string> recordId)
{
    auto restore = std::make_shared<PendingRestore>();
    if (pending_ && !pending_->superseded && pasteboard_.changeCount() == pending_->ours) {
        restore->previous = std::move(pending_->previous);
        pending_->superseded = true;
    } else {
        restore->previous = pasteboard_.snapshot();
    }
    restore->ours = pasteboard_.setString(text);
    const auto placedAt = clock_.now();
    pending_ = restore;

    if (textPlaced_) {
        textPlaced_(text, recordId);
    }
    const bool postKeystroke = keyPoster_.canPost();
    if (!postKeystroke) {
        log_.notice("[Paste] Synthetic keystrokes are unavailable — the clipboard was filled but the paste "
                    "keystroke cannot be posted; paste it by hand.");
    }
    return platform::spawn(mainExecutor_, pasteSteps(std::move(restore), placedAt, postKeystroke), clock_);
}

platform::Task<void> PasteService::pasteSteps(std::shared_ptr<PendingRestore> restore,
                                              platform::Clock::TimePoint placedAt, bool postKeystroke)
{
    co_await platform::sleepUntil(placedAt + keystrokeDelay);
    const std::uint64_t readsBefore = pasteboard_.readCount(restore->ours);
    const bool posted = postKeystroke && postPasteKeystroke();

    co_await platform::sleepUntil(placedAt + earliestRestore);
    if (restore->superseded || restore->previous.empty()) {
        co_return;
    }
    if (posted) {
        co_await platform::race(fetched(pasteboard_, restore->ours, readsBefore),
                                platform::sleepUntil(placedAt + earliestRestore + fetchWaitLimit));
    }
    if (restore->superseded) {
        co_return;
    }
    if (pasteboard_.changeCount() != restore->ours) {
        log_.notice("[Paste] The clipboard changed since the paste; the previous clipboard is not put back");
        co_return;
    }
    pasteboard_.setContents(std::move(restore->previous));
}

bool PasteService::postPasteKeystroke()
{
    const auto frontmost = workspace_.frontmostApplication();
    const auto chord = platform::PasteChord::forWindowClass(frontmost ? frontmost->bundleIdentifier : std::nullopt);
    if (keyPoster_.post(chord)) {
        return true;
    }
    log_.error("[Paste] The paste keystroke could not be posted");
    return false;
}

} // namespace tarnwell
