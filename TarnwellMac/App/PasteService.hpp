#pragma once

#include "TarnwellMac/App/PasteOutcome.hpp"

#include "Platform/AppKit/KeyEventPoster.hpp"
#include "Platform/AppKit/KeyboardState.hpp"
#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/AppKit/Workspace.hpp"
#include "Platform/Foundation/Logger.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskHandle.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell {

// Pastes finished text into the frontmost application: puts it on the clipboard, posts the paste
// keystroke a moment later, and then gives the user's clipboard back. Used on the main thread; its
// timed steps run as tasks on `mainExecutor` and wait on `clock`, and the main thread is never
// blocked by the clipboard's owner. Destroying it cancels the restores still waiting; the executor
// and clock must outlive it.
class PasteService {
public:
    // All measured from the moment the text is on the clipboard.
    static constexpr std::chrono::milliseconds keystrokeDelay{100};
    static constexpr std::chrono::milliseconds earliestRestore{600};
    // How long past earliestRestore the target may take to fetch the text for the paste to count.
    static constexpr std::chrono::milliseconds fetchWaitLimit{1000};
    // How long text nobody fetched stays on the clipboard for the user to paste by hand.
    static constexpr std::chrono::seconds unfetchedHoldLimit{30};
    // How long a paste waits for the user to let go of the keys they still hold, and how often it
    // looks.
    static constexpr std::chrono::milliseconds releaseWaitLimit{1500};
    static constexpr std::chrono::milliseconds releasePollInterval{20};
    // How often takenWithin() looks whether the text left on the clipboard is still there.
    static constexpr std::chrono::milliseconds takenPollInterval{50};
    // How long a selection another client took is read back to see whether it serves our very
    // text (a manager keeping the selections in step): the keystroke waits that long at most.
    static constexpr std::chrono::milliseconds readBackLimit{200};
    // How long after a selection is given back a client putting the text back over it (a manager
    // keeping the selections in step, late) is looked for.
    static constexpr std::chrono::milliseconds reownWatchLimit{1000};
    // How often the last look before the keystroke is made, where the X server names another owner
    // each time than this process has counted (clients taking the selection in turn).
    static constexpr int keystrokeLooks = 3;

    // Called with the text and its record id once the text is on the clipboard, before the
    // keystroke (edit capture starts watching there).
    using TextPlacedHook = std::function<void(const std::string& text, const std::optional<std::string>& recordId)>;

    // `primary`: the PRIMARY selection, for the terminals that paste it; none leaves them the
    // clipboard.
    // `keyboard` tells which keys the user still holds.
    PasteService(platform::Pasteboard& pasteboard, platform::KeyEventPoster& keyPoster,
                 platform::KeyboardState& keyboard, platform::Workspace& workspace, platform::Executor& mainExecutor,
                 platform::Clock& clock, platform::Pasteboard* primary = nullptr);

    ~PasteService();
    PasteService(const PasteService&) = delete;
    PasteService& operator=(const PasteService&) = delete;

    void setTextPlacedHook(TextPlacedHook hook) { textPlaced_ = std::move(hook); }

    // First waits, releaseWaitLimit at most, until no key of `heldChord` (the hotkey the user may
    // still be letting go of) is down: a keystroke posted while one is would reach the wrong window
    // or arrive with the held modifier added. Then takes the user's clipboard (every format,
    // without blocking the main thread), puts `text` on it and posts, 0.1 s later, the chord the
    // frontmost window pastes with: Shift+Insert for terminals that paste PRIMARY (the text then
    // goes on PRIMARY too), Control+Shift+V for the other terminals, else Control+V. The handle
    // ends with the outcome:
    // - pasted: the target (the application with the input focus) fetched the text from this
    //   process within earliestRestore + fetchWaitLimit; a clipboard manager's reads do not count;
    // - pasteUnseen: the keystroke went out while another client served our very text (read back
    //   within readBackLimit) on the selection the keystroke pastes from, or such a client took
    //   that selection after the keystroke before a fetch was seen: the target's fetch, if it
    //   fetched, went to that client unseen. The text waits as for leftOnClipboard;
    // - leftOnClipboard: no fetch came by then, or no keystroke could be posted, or a key of
    //   `heldChord` was still down after releaseWaitLimit (a line is logged); the text waits for
    //   one fetch by the focused application (the user's own paste), unfetchedHoldLimit at most
    //   (the whole limit where a client serves it, since the user's paste is then unseen);
    // - clipboardTaken: as leftOnClipboard, but another client (a clipboard manager) took a
    //   selection the text was placed on, with other content, before the keystroke: the text is
    //   not there to paste by hand. No keystroke is posted, since it would paste what that client
    //   put there (the X server is asked who owns the selection as the keystroke goes out, so a take
    //   it handled first is seen);
    // - clipboardTakenAfterKeystroke: such a take came after the keystroke, before the target's
    //   fetch was seen: the target may have pasted that client's content;
    // - clipboardUnreadable: a selection to be replaced could not be read whole (its owner left a
    //   request unanswered in time, or it holds more than a snapshot keeps);
    //   nothing is touched, so what the user had stays where it was (an error is logged).
    // Each replaced selection, as it was, comes back no earlier than earliestRestore after the
    // text was placed, once the waits above end (at once past earliestRestore when neither the
    // target's fetch nor a paste by hand can be seen any more), and only while it still holds our
    // text, served by us or by a client that took it with that very text, or holds nothing since
    // the client serving it left it without an owner; never once the application with the input
    // focus took it over (the user's own copy there, of that very text too). An empty one is not
    // restored (the text stays). Another client putting the text back over it within
    // reownWatchLimit is undone once; the application with the input focus doing so is the user
    // copying, and left alone. A paste while an earlier one still waits to restore takes over the
    // earlier one's saved selections, so the user's own come back last.
    platform::TaskHandle<PasteOutcome> pasteText(std::string text, std::optional<std::string> recordId,
                                                 std::optional<platform::KeyChord> heldChord = std::nullopt);

    // For the last paste whose text was left on the clipboard: true once another client has taken a
    // selection that text was placed on with other content (seen within takenPollInterval plus a
    // read back, or at once when it already has), so that a paste by hand would bring that
    // client's content (or nothing, when the client serving the text left the selection without an
    // owner); false once `limit` has passed without that. A client serving that very text there,
    // and the text leaving by this service's doing (the user's clipboard given back, a later
    // paste), are no take. Throws CancellationError when cancelled.
    platform::Task<bool> takenWithin(platform::Clock::Duration limit);

    // The selections a paste replaced, until they are given back.
    struct PendingRestore;

private:
    platform::Task<PasteOutcome> pasteSteps(std::string text, std::optional<std::string> recordId,
                                            std::optional<platform::KeyChord> heldChord);
    // True once no key of `chord` is down; false when one still is after releaseWaitLimit.
    platform::Task<bool> released(platform::KeyChord chord);
    void takeOverPending(PendingRestore& restore);
    // `keysReleased`: false keeps the keystroke back.
    platform::Task<PasteOutcome> awaitFetch(std::shared_ptr<PendingRestore> restore,
                                            platform::Clock::TimePoint placedAt, platform::KeyChord chord,
                                            bool keysReleased);
    platform::Task<void> restoreSteps(std::shared_ptr<PendingRestore> restore, platform::Clock::TimePoint placedAt);
    // Waits, until unfetchedHoldLimit after `placedAt` at most, for a fetch of the text from this
    // process (the target's, late, or the user's own paste); the whole limit once another client
    // serves it, where neither can be seen; at once when the text left a selection or a fetch was
    // seen meanwhile.
    platform::Task<void> awaitPasteOver(std::shared_ptr<PendingRestore> restore, platform::Clock::TimePoint placedAt);
    // Gives back each selection of `restore` that still holds our text, untouched by the
    // application with the input focus, or that its owner left without one; logs the others. Then
    // watches them for reownWatchLimit: one that another client takes serving our very text again
    // is given back once more (once: a client that keeps doing so is left to it), unless the
    // application with the input focus took it meanwhile (the user's copy); one taken with other
    // content is left alone. Ends early once a later paste places its text.
    platform::Task<void> giveBack(std::shared_ptr<PendingRestore> restore);
    struct GivenBack;
    platform::Task<void> giveBackOnceMore(std::shared_ptr<PendingRestore> restore, std::vector<GivenBack> given);
    // Posts `chord` once every selection the paste placed its text on still holds it (see
    // stillHeld()), the X server naming each one's owner as this process knows it at the moment
    // the keystroke goes out. Where the server names another, this process catches up with that
    // change and looks again, keystrokeLooks times in all. claimLost when a selection no longer
    // holds the text, or its owner changed at each look: no keystroke went out; failed when the
    // keystroke could not be posted.
    platform::Task<platform::KeyEventPoster::ClaimedPost> postWhileHeld(std::shared_ptr<PendingRestore> restore,
                                                                        platform::KeyChord chord);
    // True when every selection the paste placed its text on still holds it: this process still
    // owns it, or the client that took it serves that very text (read back once, readBackLimit at
    // most; from then on that selection counts as served elsewhere). False when one holds other
    // content, or its owner did not deliver it in time.
    platform::Task<bool> stillHeld(std::shared_ptr<PendingRestore> restore);
    // The outcome of a paste no fetch answered: leftOnClipboard while every selection it placed
    // its text on still holds it; after the keystroke, pasteUnseen when another client serves it on
    // the selection the keystroke pastes from. Else, logged, clipboardTaken, or after the
    // keystroke clipboardTakenAfterKeystroke.
    platform::Task<PasteOutcome> unfetched(std::shared_ptr<PendingRestore> restore, bool afterKeystroke);

    platform::Pasteboard& pasteboard_;
    platform::Pasteboard* primary_;
    platform::KeyEventPoster& keyPoster_;
    platform::KeyboardState& keyboard_;
    platform::Workspace& workspace_;
    platform::Executor& mainExecutor_;
    platform::Clock& clock_;
    TextPlacedHook textPlaced_;
    std::shared_ptr<PendingRestore> pending_;
    std::vector<platform::TaskHandle<void>> restores_; // not yet done
    platform::Logger log_{"com.tarnwell.core", "overlay"};
};

} // namespace tarnwell
