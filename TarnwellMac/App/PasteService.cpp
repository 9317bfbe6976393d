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
        std::string text;                        // ours, as placed
        platform::Pasteboard::Contents previous; // the user's, every format
        platform::Pasteboard::ChangeCount ours = 0;
        platform::Pasteboard::ChangeCount placed = 0; // as our text was written there
        std::uint64_t readsBefore = 0; // fetches of our text before the keystroke
        bool placedNow = true;         // false: still holding an earlier paste's text
        // Another client took it serving our very text (a manager keeping the selections in
        // step): fetches go to that client, unseen, and what it holds is known only by reading.
        bool servedElsewhere = false;
    };
    std::vector<Selection> selections; // the clipboard first
    platform::Pasteboard* pastedFrom = nullptr; // the selection the keystroke makes the target fetch
    bool superseded = false;                    // a later paste took the selections over
    bool givenBack = false;                     // the restore ran: what left the selections since is not a take
    bool fetchSeen = false;                     // the target's fetch, after the keystroke
};

namespace {

// Whether every selection this paste placed its text on still holds it.
bool stillOurs(const PasteService::PendingRestore& restore)
{
    return std::ranges::all_of(restore.selections, [](const PasteService::PendingRestore::Selection& selection) {
        return !selection.placedNow || selection.board->changeCount() == selection.ours;
    });
}

// Whether another client serves the text on a selection this paste placed it on.
bool anyServedElsewhere(const PasteService::PendingRestore& restore)
{
    return std::ranges::any_of(restore.selections, [](const PasteService::PendingRestore::Selection& selection) {
        return selection.placedNow && selection.servedElsewhere;
    });
}

// Whether another client serves the text on the selection the keystroke makes the target fetch:
// that fetch, if one comes, goes to that client and cannot be seen.
bool targetServedElsewhere(const PasteService::PendingRestore& restore)
{
    return std::ranges::any_of(restore.selections,
                               [&restore](const PasteService::PendingRestore::Selection& selection) {
                                   return selection.board == restore.pastedFrom && selection.servedElsewhere;
                               });
}

// The plain text `board`'s owner serves; none when it has none or did not deliver it within
// PasteService::readBackLimit.
platform::Task<std::optional<std::string>> readBack(platform::Pasteboard& board)
{
    auto reading = platform::withContinuation<std::optional<std::string>>([&board](auto next) {
        board.takeString(PasteService::readBackLimit, [next](auto text) { next.resume(std::move(text)); });
    });
    co_return co_await std::move(reading);
}

// Whether `selection` still holds the text placed on it: this process still owns it as placed, or
// the client that took it serves that very text (read back once, readBackLimit at most), from then
// on served elsewhere. The caller keeps `selection`.
platform::Task<bool> holds(PasteService::PendingRestore::Selection& selection, const platform::Logger& log)
{
    const auto count = selection.board->changeCount();
    if (count == selection.ours && !selection.servedElsewhere) {
        co_return true;
    }
    auto reading = readBack(*selection.board);
    const auto served = co_await std::move(reading);
    if (served != selection.text || selection.board->changeCount() != count) {
        co_return false;
    }
    if (!selection.servedElsewhere) {
        log.notice("[Paste] Another application took the clipboard with the very text placed; it counts as ours");
    }
    selection.servedElsewhere = true;
    selection.ours = count;
    co_return true;
}

// Whether `selection` is to be given back: it still holds the text placed, as holds() tells, and
// the application in use has not taken it over since the text was placed, as the user copying that
// very text there does. The caller keeps `selection`.
platform::Task<bool> holdsUntouched(PasteService::PendingRestore::Selection& selection, const platform::Logger& log)
{
    const auto copiedByUser = [&selection] {
        return selection.board->takenByFocusedApplicationSince(selection.placed);
    };
    if (copiedByUser()) {
        co_return false;
    }
    auto holding = holds(selection, log);
    const bool held = co_await std::move(holding);
    // Looked at again: by the owner's answer, its take has been told apart.
    co_return held && !copiedByUser();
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

// What the X server is to name as the owners of the selections the paste placed its text on, for
// the keystroke to go out; none when one of them is no longer known.
std::optional<std::vector<platform::SelectionClaim>> claimsOf(const PasteService::PendingRestore& restore)
{
    std::vector<platform::SelectionClaim> claims;
    for (const auto& selection : restore.selections) {
        if (!selection.placedNow) {
            continue;
        }
        auto claim = selection.board->claim(selection.ours);
        if (!claim) {
            return std::nullopt;
        }
        claims.push_back(std::move(*claim));
    }
    return claims;
}

// Ends once every change of owner the X server made so far on the selections the paste placed
// its text on shows in their change counts. `restore` is read only while the wait starts.
platform::Task<void> caughtUp(const PasteService::PendingRestore& restore)
{
    std::vector<platform::Pasteboard*> boards;
    for (const auto& selection : restore.selections) {
        if (selection.placedNow) {
            boards.push_back(selection.board);
        }
    }
    for (platform::Pasteboard* board : boards) {
        auto catching = platform::withContinuation<void>(
            [board](platform::Continuation<void> next) { board->catchUp([next] { next.resume(); }); });
        co_await std::move(catching);
    }
}

} // namespace

// A selection the user's content was given back to, watched for a client putting the text back.
struct PasteService::GivenBack {
    platform::Pasteboard* board;
    std::string text;                        // the paste's
    platform::Pasteboard::Contents previous; // the user's, as given back
    platform::Pasteboard::ChangeCount restored = 0;
};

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
    restore->pastedFrom = boards.back();
    for (platform::Pasteboard* board : boards) {
        auto taking = platform::withContinuation<std::optional<platform::Pasteboard::Contents>>(
            [board](auto next) { board->takeSnapshot([next](auto contents) { next.resume(std::move(contents)); }); });
        auto previous = co_await std::move(taking);
        if (!previous) {
            log_.error("[Paste] The clipboard could not be read whole (its owner did not answer, or it holds more "
                       "than can be kept); the text was not pasted, so that what the clipboard holds is kept");
            co_return PasteOutcome::clipboardUnreadable;
        }
        restore->selections.push_back({.board = board, .text = text, .previous = std::move(*previous)});
    }
    // No suspension from here until the text is placed: the earlier paste cannot move meanwhile.
    takeOverPending(*restore);
    for (auto& selection : restore->selections) {
        if (selection.placedNow) {
            selection.ours = selection.placed = selection.board->setString(text);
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
                                          .text = std::move(earlier.text),
                                          .previous = std::move(earlier.previous),
                                          .ours = earlier.ours,
                                          .placed = earlier.placed,
                                          .placedNow = false,
                                          .servedElsewhere = earlier.servedElsewhere});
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
        auto outcome = unfetched(std::move(restore), false);
        co_return co_await std::move(outcome);
    }
    if (!keysReleased) {
        log_.notice("[Paste] The hotkey's keys were still held; the paste keystroke was not posted, so the text "
                    "stays on the clipboard to be pasted by hand");
        auto outcome = unfetched(std::move(restore), false);
        co_return co_await std::move(outcome);
    }
    // Checked last: the keystroke would paste whatever the client that took it put there.
    auto posting = postWhileHeld(restore, chord);
    const auto posted = co_await std::move(posting);
    if (posted == platform::KeyEventPoster::ClaimedPost::claimLost) {
        log_.notice("[Paste] Another application took the clipboard before the paste keystroke; no keystroke was "
                    "posted, so what it put there is not pasted");
        co_return PasteOutcome::clipboardTaken;
    }
    if (posted == platform::KeyEventPoster::ClaimedPost::failed) {
        log_.error("[Paste] The paste keystroke could not be posted");
        auto outcome = unfetched(std::move(restore), false);
        co_return co_await std::move(outcome);
    }
    if (targetServedElsewhere(*restore)) {
        log_.notice("[Paste] Another application serves the text on the clipboard; whether the target fetched it "
                    "from there cannot be seen, so the text stays on the clipboard to be pasted by hand");
        co_return PasteOutcome::pasteUnseen;
    }
    // Built apart from the co_await: temporaries inside it are not safe with this compiler.
    auto fetch = fetched(*restore);
    auto race = platform::race(std::move(fetch), platform::sleepUntil(placedAt + earliestRestore + fetchWaitLimit));
    const auto first = co_await std::move(race);
    if (first.index() != 0) {
        auto outcome = unfetched(std::move(restore), true);
        co_return co_await std::move(outcome);
    }
    restore->fetchSeen = true;
    co_return PasteOutcome::pasted;
}

platform::Task<void> PasteService::restoreSteps(std::shared_ptr<PendingRestore> restore,
                                                platform::Clock::TimePoint placedAt)
{
    co_await platform::sleepUntil(placedAt + earliestRestore);
    if (restore->superseded) {
        co_return;
    }
    if (!restore->fetchSeen) {
        auto waiting = awaitPasteOver(restore, placedAt);
        co_await std::move(waiting);
        if (restore->superseded) {
            co_return;
        }
    }
    auto giving = giveBack(std::move(restore));
    co_await std::move(giving);
}

platform::Task<void> PasteService::awaitPasteOver(std::shared_ptr<PendingRestore> restore,
                                                  platform::Clock::TimePoint placedAt)
{
    if (!stillOurs(*restore)) {
        auto holding = stillHeld(restore); // a take with our very text leaves the paste on
        co_await std::move(holding);
        if (restore->superseded || restore->fetchSeen) {
            co_return;
        }
    }
    if (anyServedElsewhere(*restore)) {
        // No keystroke went out: the user's own paste, from the client serving it, cannot be seen.
        co_await platform::sleepUntil(placedAt + unfetchedHoldLimit);
    } else if (stillOurs(*restore)) {
        auto fetch = fetched(*restore);
        auto race = platform::race(std::move(fetch), platform::sleepUntil(placedAt + unfetchedHoldLimit));
        co_await std::move(race);
    }
}

platform::Task<void> PasteService::giveBack(std::shared_ptr<PendingRestore> restore)
{
    restore->givenBack = true;
    std::vector<GivenBack> given;
    for (auto& selection : restore->selections) {
        if (selection.previous.empty()) {
            continue; // nothing was there: the text stays
        }
        bool ownerLeft = selection.board->leftWithoutOwner(selection.board->changeCount());
        if (!ownerLeft) {
            auto holding = holdsUntouched(selection, log_);
            const bool held = co_await std::move(holding);
            if (restore->superseded) {
                co_return; // a later paste took the selections over while this one read
            }
            // Looked at again: where no change of owner between other clients is reported, the
            // read is what finds the selection left without one.
            ownerLeft = selection.board->leftWithoutOwner(selection.board->changeCount());
            if (!held && !ownerLeft) {
                log_.notice("[Paste] The clipboard changed since the paste; the previous clipboard is not put back");
                continue;
            }
        }
        if (ownerLeft) {
            log_.notice("[Paste] The application serving the pasted text left the clipboard without an owner; the "
                        "previous clipboard is put back");
        }
        given.push_back({.board = selection.board, .text = selection.text, .previous = selection.previous});
        given.back().restored = selection.board->setContents(std::move(selection.previous));
    }
    auto watching = giveBackOnceMore(std::move(restore), std::move(given));
    co_await std::move(watching);
}

platform::Task<void> PasteService::giveBackOnceMore(std::shared_ptr<PendingRestore> restore,
                                                    std::vector<GivenBack> given)
{
    const auto deadline = clock_.now() + reownWatchLimit;
    while (!given.empty() && !restore->superseded && clock_.now() < deadline) {
        co_await platform::sleepFor(std::min<platform::Clock::Duration>(takenPollInterval, deadline - clock_.now()));
        for (auto each = given.begin(); each != given.end();) {
            const auto count = each->board->changeCount();
            if (count == each->restored) {
                ++each;
                continue;
            }
            auto reading = readBack(*each->board);
            const auto served = co_await std::move(reading);
            if (restore->superseded) {
                co_return; // a later paste placed its own text
            }
            // Read first: by the owner's answer, the focused application's take has been told apart.
            if (served == each->text && each->board->changeCount() == count) {
                if (each->board->takenByFocusedApplicationSince(each->restored)) {
                    log_.notice("[Paste] The application in use copied the pasted text over the restored clipboard; "
                                "the copy is the user's and stays");
                } else {
                    log_.notice("[Paste] Another application put the pasted text back over the restored clipboard; "
                                "it is restored once more");
                    each->board->setContents(std::move(each->previous));
                }
            }
            each = given.erase(each); // once: whatever comes next is that application's doing
        }
    }
}

platform::Task<bool> PasteService::stillHeld(std::shared_ptr<PendingRestore> restore)
{
    for (auto& selection : restore->selections) {
        if (!selection.placedNow) {
            continue;
        }
        auto holding = holds(selection, log_);
        if (!co_await std::move(holding)) {
            co_return false;
        }
    }
    co_return stillOurs(*restore); // none taken while another was read
}

platform::Task<bool> PasteService::takenWithin(platform::Clock::Duration limit)
{
    const std::shared_ptr<PendingRestore> restore = pending_;
    const auto deadline = clock_.now() + limit;
    while (restore && !restore->superseded && !restore->givenBack) {
        if (!stillOurs(*restore)) {
            auto holding = stillHeld(restore); // a client serving our very text there is no take
            const bool held = co_await std::move(holding);
            if (restore->superseded || restore->givenBack) {
                break;
            }
            if (!held) {
                co_return true;
            }
            continue;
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

platform::Task<PasteOutcome> PasteService::unfetched(std::shared_ptr<PendingRestore> restore, bool afterKeystroke)
{
    auto holding = stillHeld(restore);
    const bool held = co_await std::move(holding);
    if (held && afterKeystroke && targetServedElsewhere(*restore)) {
        log_.notice("[Paste] Another application took the clipboard with the very text after the paste keystroke; "
                    "whether the target fetched it from there cannot be seen, so the text stays on the clipboard to "
                    "be pasted by hand");
        co_return PasteOutcome::pasteUnseen;
    }
    if (held) {
        if (afterKeystroke) {
            log_.notice("[Paste] The target did not fetch the text; it stays on the clipboard to be pasted by hand");
        }
        co_return PasteOutcome::leftOnClipboard;
    }
    if (afterKeystroke) {
        log_.notice("[Paste] Another application took the clipboard after the paste keystroke, before the text was "
                    "fetched; the target may have pasted what it put there");
        co_return PasteOutcome::clipboardTakenAfterKeystroke;
    }
    log_.notice("[Paste] Another application took the clipboard before the text was fetched; it is not there to "
                "be pasted by hand");
    co_return PasteOutcome::clipboardTaken;
}

platform::Task<platform::KeyEventPoster::ClaimedPost>
PasteService::postWhileHeld(std::shared_ptr<PendingRestore> restore, platform::KeyChord chord)
{
    for (int look = 1;; ++look) {
        auto holding = stillHeld(restore);
        if (!co_await std::move(holding)) {
            co_return platform::KeyEventPoster::ClaimedPost::claimLost;
        }
        const auto claims = claimsOf(*restore);
        const auto posted =
            claims ? keyPoster_.postClaimed(chord, *claims) : platform::KeyEventPoster::ClaimedPost::claimLost;
        if (posted != platform::KeyEventPoster::ClaimedPost::claimLost || look == keystrokeLooks) {
            co_return posted;
        }
        // The server has seen a take this process has not counted yet: counted, the look above
        // tells a client serving our very text from one with other content.
        auto catching = caughtUp(*restore);
        co_await std::move(catching);
    }
}

} // namespace tarnwell
