#pragma once

#include "Platform/AppKit/KeyEventPoster.hpp"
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

namespace tarnwell {

// Pastes finished text into the frontmost application: puts it on the clipboard, posts the paste
// keystroke a moment later, and then gives the user's clipboard back. Used on the main thread; its
// timed steps run as tasks on `mainExecutor` and wait on `clock`. Outlives its pastes.
class PasteService {
public:
    // Both measured from the moment the text is on the clipboard.
    static constexpr std::chrono::milliseconds keystrokeDelay{100};
    static constexpr std::chrono::milliseconds earliestRestore{600};
    // How long past earliestRestore the restore waits for the target to fetch the text.
    static constexpr std::chrono::milliseconds fetchWaitLimit{1000};

    // Called with the text and its record id once the text is on the clipboard, before the
    // keystroke (edit capture starts watching there).
    using TextPlacedHook = std::function<void(const std::string& text, const std::optional<std::string>& recordId)>;

    PasteService(platform::Pasteboard& pasteboard, platform::KeyEventPoster& keyPoster, platform::Workspace& workspace,
                 platform::Executor& mainExecutor, platform::Clock& clock);

    void setTextPlacedHook(TextPlacedHook hook) { textPlaced_ = std::move(hook); }

    // Puts `text` on the clipboard and schedules its paste, 0.1 s later, with the chord that the
    // frontmost window takes (Control+Shift+V for terminals, else Control+V). The clipboard as it
    // was, in every format, comes back no earlier than 0.6 s after the text was put there, once
    // the target has fetched the text (at most fetchWaitLimit later), and only while the
    // clipboard still holds our text. An empty clipboard is not restored: the text stays.
    // Without synthetic keystrokes the text stays on the clipboard for the user to paste, a line
    // is logged, and the restore still follows at 0.6 s. A paste while an earlier one still waits
    // to restore takes over the earlier one's saved clipboard, so the user's own comes back last.
    // The handle ends when the paste's last step is done; dropping it changes nothing.
    platform::TaskHandle<void> pasteText(std::string text, std::optional<std::string> recordId);

private:
    struct PendingRestore;

    platform::Task<void> pasteSteps(std::shared_ptr<PendingRestore> restore, platform::Clock::TimePoint placedAt,
                                    bool postKeystroke);
    bool postPasteKeystroke();

    platform::Pasteboard& pasteboard_;
    platform::KeyEventPoster& keyPoster_;
    platform::Workspace& workspace_;
    platform::Executor& mainExecutor_;
    platform::Clock& clock_;
    TextPlacedHook textPlaced_;
    std::shared_ptr<PendingRestore> pending_;
    platform::Logger log_{"com.tarnwell.core", "overlay"};
};

} // namespace tarnwell
