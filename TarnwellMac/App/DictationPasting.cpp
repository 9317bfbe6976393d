/*
 * Hands a finished text to the paste service and turns the outcome into what the panel shows. A
 * seen paste shows the result; a text left waiting on the clipboard is offered there while the
 * clipboard is watched; the remaining outcomes show an error at once. Throughout, the optional
 * record id tells a dictation from a voice edit, and the wording follows it, so that an edit's
 * message does not point to History.
 */
#include "TarnwellMac/App/DictationManager.hpp"

#include "TarnwellMac/App/DictationHotkey.hpp"

#include "Platform/Runtime/CancellationError.hpp"

namespace tarnwell {

namespace {

// A dictation's text is kept in History; a voice edit's rewrite (no record) is not.
std::string withHistoryNote(std::string_view message, const std::optional<std::string>& recordId)
{
    return std::string(message) + (recordId ? std::string(DictationManager::inHistoryNote) : std::string());
}

// Another application took the clipboard after the keystroke, before a fetch from us was seen: the
// field (or a voice edit's selection) may hold what it put there.
std::string takenAfterKeystrokeMessage(const std::optional<std::string>& recordId)
{
    return recordId ? withHistoryNote(DictationManager::clipboardTakenAfterKeystrokeMessage, recordId)
                    : std::string(DictationManager::selectionMayBeReplacedMessage);
}

} // namespace

// Yields true only when the paste was seen; the other outcomes yield false, after their message
// has been dealt with. The parameters are taken by value because the coroutine still uses them
// after it has been suspended.
platform::Task<bool> DictationManager::pasteAndShow(std::string text, std::optional<std::string> recordId, bool isLow,
                                                    std::optional<std::string> pathLabel)
{
    // The push ended at the first key let go; the user may still hold the others.
    const platform::KeyboardShortcut hotkey = env_.hotkeys.shortcut(dictationHotkey);
    // The text and the record id are passed without a move: the result panel needs the text after
    // the await, and the messages need the id.
    auto paste = env_.paste.pasteText(text, recordId, platform::KeyChord{hotkey.key, hotkey.modifiers});
    const PasteOutcome outcome = co_await paste.value();
    const std::string id = recordId.value_or("an edit");
    std::string message;
    switch (outcome) {
    case PasteOutcome::pasted:
        showResult(std::move(text), isLow, std::move(pathLabel));
        co_return true;
    case PasteOutcome::leftOnClipboard: {
        log_.notice("[Dictation] The text of %{public}s was not pasted; it waits on the clipboard", id);
        auto offered =
            offerOnClipboard(std::string(notPastedMessage), withHistoryNote(clipboardTakenMessage, recordId), recordId);
        co_await std::move(offered);
        co_return false;
    }
    case PasteOutcome::pasteUnseen: {
        log_.notice("[Dictation] The text of %{public}s may not have been pasted; another application served the "
                    "clipboard, so the paste was not seen; it waits on the clipboard",
                    id);
        // Without a record the texts differ twice: the offer is the edit's own, and the message
        // for a taken clipboard says the selection may have been replaced.
        auto offered = offerOnClipboard(std::string(recordId ? pasteUnseenMessage : editPasteUnseenMessage),
                                        takenAfterKeystrokeMessage(recordId), recordId);
        co_await std::move(offered);
        co_return false;
    }
    case PasteOutcome::clipboardTaken:
        log_.notice("[Dictation] The text of %{public}s was not pasted; another application took the clipboard", id);
        message = withHistoryNote(clipboardTakenMessage, recordId);
        break;
    case PasteOutcome::clipboardTakenAfterKeystroke:
        log_.notice("[Dictation] The text of %{public}s may not have been pasted; another application took the "
                    "clipboard just after the paste keystroke",
                    id);
        message = takenAfterKeystrokeMessage(recordId);
        break;
    case PasteOutcome::clipboardUnreadable:
        log_.error("[Dictation] The text of %{public}s was not pasted; the clipboard could not be read whole", id);
        message = withHistoryNote(clipboardUnreadableMessage, recordId);
        break;
    }
    // Reached only by the three cases that break, and each has set the message; the others have
    // already returned.
    auto shown = showProcessingError(std::move(message));
    co_await std::move(shown);
    co_return false;
}

// Shows the offer for at most the errorDisplay span, then either closes the panel or, if the
// clipboard was taken meanwhile, replaces the offer with onTake, since the text no longer waits
// there.
platform::Task<void> DictationManager::offerOnClipboard(std::string offer, std::string onTake,
                                                        std::optional<std::string> recordId)
{
    hudState = DictationHUDState::error(std::move(offer));
    // Stays false when the wait is cancelled, so a cancellation ends like a watch that ran out: it
    // goes no further, and the caller still gets its false.
    bool taken = false;
    try {
        auto watch = env_.paste.takenWithin(errorDisplay);
        taken = co_await std::move(watch);
    } catch (const platform::CancellationError&) {
        // A later dictation's stop: the panel closes as it does after any message.
    }
    if (!taken) {
        hudState = DictationHUDState::hidden();
        closeHUD();
        co_return;
    }
    log_.notice("[Dictation] Another application took the clipboard while the text of %{public}s waited on it",
                recordId.value_or("an edit"));
    auto shown = showProcessingError(std::move(onTake));
    co_await std::move(shown);
}

} // namespace tarnwell
