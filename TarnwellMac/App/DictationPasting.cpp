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
    if (outcome == PasteOutcome::leftOnClipboard) {
        log_.notice("[Dictation] The text of %{public}s was not pasted; it waits on the clipboard", id);
        message = notPastedMessage;
    } else {
        log_.error("[Dictation] The text of %{public}s was not pasted; the clipboard could not be read whole", id);
        message = clipboardUnreadableMessage;
        if (recordId) {
            message += inHistoryNote;
        }
    }
    auto shown = showProcessingError(std::move(message));
    co_await std::move(shown);
    co_return false;
}

} // namespace tarnwell
