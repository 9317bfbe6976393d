#include "TarnwellMac/App/DictationManager.hpp"

#include "TarnwellMac/App/DictationHotkey.hpp"

namespace tarnwell {

platform::Task<bool> DictationManager::pasteAndShow(std::string text, std::optional<std::string> recordId, bool isLow,
                                                    std::optional<std::string> pathLabel)
{
    // The push ended at the first key let go; the user may still hold the others.
    const platform::KeyboardShortcut hotkey = env_.hotkeys.shortcut(dictationHotkey);
    auto paste = env_.paste.pasteText(text, recordId, platform::KeyChord{hotkey.key, hotkey.modifiers});
    const PasteOutcome outcome = co_await paste.value();
    if (outcome == PasteOutcome::pasted) {
        showResult(std::move(text), isLow, std::move(pathLabel));
        co_return true;
    }
    const std::string id = recordId.value_or("an edit");
    std::string message;
    switch (outcome) {
    case PasteOutcome::leftOnClipboard:
        log_.notice("[Dictation] The text of %{public}s was not pasted; it waits on the clipboard", id);
        message = notPastedMessage;
        break;
    case PasteOutcome::clipboardTaken:
        log_.notice("[Dictation] The text of %{public}s was not pasted; another application took the clipboard", id);
        message = clipboardTakenMessage;
        break;
    default: // clipboardUnreadable; pasted returned above
        log_.error("[Dictation] The text of %{public}s was not pasted; the clipboard could not be read whole", id);
        message = clipboardUnreadableMessage;
        break;
    }
    // A dictation's text is kept in History; a voice edit's rewrite is not.
    if (outcome != PasteOutcome::leftOnClipboard && recordId) {
        message += inHistoryNote;
    }
    auto shown = showProcessingError(std::move(message));
    co_await std::move(shown);
    co_return false;
}

} // namespace tarnwell
