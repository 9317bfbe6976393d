#include "TarnwellMac/App/PasteService.hpp"

#include "Platform/AppKit/PasteChord.hpp"
#include "Platform/Runtime/Continuation.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Platform/Runtime/Spawn.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace tarnwell {

struct PasteService::PendingRestore {
    // One selection this paste replaced (or took over from an earlier paste).
    struct Selection {
        platform::Pasteboard* board;
        platform::Pasteboard::Contents previous; // the user's, every format
        platform::Pasteboard::ChangeCount ours = 0;
        std::uint64_t readsBefore = 0; // fetches of our text before the keystroke
        bool placedNow = true;         // false: still holding an earlier paste's text
    };
    std::vector<Selection> selections; // the clipboard first
    bool superseded = false;           // a later paste took the selections over
    bool givenBack = false;            // the restore ran: what left the selections since is not a take
};

namespace {

// Whether every selection this paste placed its text on still holds it.
bool stillOurs(const PasteService::PendingRestore& restore)
{
    return std::ranges::all_of(restore.selections, [](const PasteService::PendingRestore::Selection& selection) {
        return !selection.placedNow || selection.board->changeCount() == selection.ours;
    });
}

// Ends once another client has fetched, after the keystroke, the text this paste placed.
// `restore` is read only while the wait starts; the caller keeps it.
platform::Task<void> fetched(const PasteService::PendingRestore& restore)
{
    co_await platform::withContinuation<void>([&restore](platform::Continuation<void> next) {
        for (const auto& selection : restore.selections) {
            if (selection.placedNow) {
                selection.board->whenRead(selection.ours, selection.readsBefore, [next] { next.resume(); });
            }
        }
    });
}

} // namespace

PasteService::PasteService(platform::Pasteboard& pasteboard, platform::KeyEventPoster& keyPoster,
                           platform::KeyboardState& keyboard, platform::Workspace& workspace,
                           platform::Executor& mainExecutor, platform::Clock& clock, platform::Pasteboard* primary)
    : pasteboard_(pasteboard),
      primary_(primary),
      keyPoster_(keyPoster),
      keyboard_(keyboard),
      workspace_(workspace),
      mainExecutor_(mainExecutor),
      clock_(clock)
{
}

PasteService::~PasteService()
{
    for (const auto& restore : restores_) {
        restore.cancel();
    }
}

platform::TaskHandle<PasteOutcome> PasteService::pasteText(std::string text, std::optional<std::string> recordId,
                                                       std::optional<platform::KeyChord> heldChord)
{
    return platform::spawn(mainExecutor_, pasteSteps(std::move(text), std::move(recordId), std::move(heldChord)),
                           clock_);
}

platform::Task<PasteOutcome> PasteService::pasteSteps(std::string text, std::optional<std::string> recordId,
                                                      std::optional<platform::KeyChord> heldChord)
{
    bool keysReleased = true;
    if (heldChord) {
        auto waiting = released(std::move(*heldChord));
        keysReleased = co_await std::move(waiting);
    }
    const auto frontmost = workspace_.frontmostApplication();
    const std::optional<std::string> windowClass = frontmost ? frontmost->bundleIdentifier : std::nullopt;
    std::vector<platform::Pasteboard*> boards{&pasteboard_};
    if (primary_ != nullptr && platform::PasteChord::pastesPrimary(windowClass)) {
        boards.push_back(primary_);
    }

    auto restore = std::make_shared<PendingRestore>();
    for (platform::Pasteboard* board : boards) {
        auto taking = platform::withContinuation<std::optional<platform::Pasteboard::Contents>>(
            [board](auto next) { board->takeSnapshot([next](auto contents) { next.resume(std::move(contents)); }); });
        auto previous = co_await std::move(taking);
        if (!previous) {
            log_.error("[Paste] The clipboard could not be read whole (its owner did not answer, or it holds more "
                       "than can be kept); the text was not pasted, so that what the clipboard holds is kept");
            co_return PasteOutcome::clipboardUnreadable;
        }
        restore->selections.push_back({.board = board, .previous = std::move(*previous)});
    }
    // No suspension from here until the text is placed: the earlier paste cannot move meanwhile.
    takeOverPending(*restore);
    for (auto& selection : restore->selections) {
        if (selection.placedNow) {
            selection.ours = selection.board->setString(text);
        }
    }
    const auto placedAt = clock_.now();
    pending_ = restore;
    if (textPlaced_) {
        textPlaced_(text, recordId);
    }
    std::erase_if(restores_, [](const auto& handle) { return handle.isDone(); });
    restores_.push_back(platform::spawn(mainExecutor_, restoreSteps(restore, placedAt), clock_));
    auto outcome =
        awaitFetch(std::move(restore), placedAt, platform::PasteChord::forWindowClass(windowClass), keysReleased);
    co_return co_await std::move(outcome);
}

platform::Task<bool> PasteService::released(platform::KeyChord chord)
{
    if (!keyboard_.isAnyDown(chord)) {
        co_return true;
    }
    log_.notice("[Paste] Waiting for the hotkey's keys to be let go before the paste keystroke");
    const auto deadline = clock_.now() + releaseWaitLimit;
    while (clock_.now() < deadline) {
        co_await platform::sleepFor(releasePollInterval);
        if (!keyboard_.isAnyDown(chord)) {
            co_return true;
        }
    }
    co_return false;
}

void PasteService::takeOverPending(PendingRestore& restore)
{
    if (!pending_ || pending_->superseded) {
        return;
    }
    for (auto& earlier : pending_->selections) {
        if (earlier.board->changeCount() != earlier.ours) {
            continue; // replaced since: nothing of the earlier paste to give back there
        }
        const auto same = std::ranges::find(restore.selections, earlier.board, &PendingRestore::Selection::board);
        if (same != restore.selections.end()) {
            same->previous = std::move(earlier.previous);
        } else {
            restore.selections.push_back({.board = earlier.board,
                                          .previous = std::move(earlier.previous),
                                          .ours = earlier.ours,
                                          .placedNow = false});
        }
    }
    pending_->superseded = true;
}

platform::Task<PasteOutcome> PasteService::awaitFetch(std::shared_ptr<PendingRestore> restore,
                                                      platform::Clock::TimePoint placedAt, platform::KeyChord chord,
                                                      bool keysReleased)
{
    co_await platform::sleepUntil(placedAt + keystrokeDelay);
    for (auto& selection : restore->selections) {
        selection.readsBefore = selection.board->readCount(selection.ours);
    }
    if (!keyPoster_.canPost()) {
        log_.notice("[Paste] Synthetic keystrokes are unavailable — the clipboard was filled but the paste "
                    "keystroke cannot be posted; paste it by hand.");
        co_return unfetched(*restore);
    }
    if (!keysReleased) {
        log_.notice("[Paste] The hotkey's keys were still held; the paste keystroke was not posted, so the text "
                    "stays on the clipboard to be pasted by hand");
        co_return unfetched(*restore);
    }
    // Checked last: the keystroke would paste whatever the client that took it put there.
    if (!stillOurs(*restore)) {
        log_.notice("[Paste] Another application took the clipboard before the paste keystroke; no keystroke was "
                    "posted, so what it put there is not pasted");
        co_return PasteOutcome::clipboardTaken;
    }
    if (!postPasteKeystroke(chord)) {
        co_return unfetched(*restore);
    }
    // Built apart from the co_await: temporaries inside it are not safe with this compiler.
    auto fetch = fetched(*restore);
    auto race = platform::race(std::move(fetch), platform::sleepUntil(placedAt + earliestRestore + fetchWaitLimit));
    const auto first = co_await std::move(race);
    if (first.index() != 0) {
        log_.notice("[Paste] The target did not fetch the text; it stays on the clipboard to be pasted by hand");
        co_return unfetched(*restore);
    }
    co_return PasteOutcome::pasted;
}

platform::Task<void> PasteService::restoreSteps(std::shared_ptr<PendingRestore> restore,
                                                platform::Clock::TimePoint placedAt)
{
    co_await platform::sleepUntil(placedAt + earliestRestore);
    if (restore->superseded) {
        co_return;
    }
    auto fetch = fetched(*restore);
    auto race = platform::race(std::move(fetch), platform::sleepUntil(placedAt + unfetchedHoldLimit));
    co_await std::move(race);
    if (restore->superseded) {
        co_return;
    }
    restore->givenBack = true;
    for (auto& selection : restore->selections) {
        if (selection.previous.empty()) {
            continue; // nothing was there: the text stays
        }
        if (selection.board->changeCount() != selection.ours) {
            log_.notice("[Paste] The clipboard changed since the paste; the previous clipboard is not put back");
            continue;
        }
        selection.board->setContents(std::move(selection.previous));
    }
}

platform::Task<bool> PasteService::takenWithin(platform::Clock::Duration limit)
{
    const std::shared_ptr<PendingRestore> restore = pending_;
    const auto deadline = clock_.now() + limit;
    while (restore && !restore->superseded && !restore->givenBack) {
        if (!stillOurs(*restore)) {
            co_return true;
        }
        const auto left = deadline - clock_.now();
        if (left <= platform::Clock::Duration::zero()) {
            co_return false;
        }
        co_await platform::sleepFor(std::min<platform::Clock::Duration>(takenPollInterval, left));
    }
    co_await platform::sleepUntil(deadline);
    co_return false;
}

PasteOutcome PasteService::unfetched(const PendingRestore& restore) const
{
    if (stillOurs(restore)) {
        return PasteOutcome::leftOnClipboard;
    }
    log_.notice("[Paste] Another application took the clipboard before the text was fetched; it is not there to "
                "be pasted by hand");
    return PasteOutcome::clipboardTaken;
}

bool PasteService::postPasteKeystroke(const platform::KeyChord& chord)
{
    if (keyPoster_.post(chord)) {
        return true;
    }
    log_.error("[Paste] The paste keystroke could not be posted");
    return false;
}

} // namespace tarnwell
