#pragma once

#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/TimerHandle.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellCore/Commercial/BYOKValidationResult.hpp"
#include "TarnwellMac/UI/Settings/KeyEntryBadge.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// One own-provider-key row (a Groq or a Gemini key): the key shown hidden or in clear, copied
// without surrounding white space, and checked by the page's validate action. The page owns every
// value the row edits or shows and passes them in as `Bindings`; the row stores nothing of its
// own but `justCopied`, calls no service and never touches the keychain. Main executor only.
class KeyEntryRowModel {
public:
    // How long the copy button shows its checkmark after a copy.
    static constexpr std::chrono::milliseconds copiedFor{1500};

    static constexpr std::string_view copyHelp = "Copy key";
    static constexpr std::string_view showHelp = "Show key";
    static constexpr std::string_view hideHelp = "Hide key";
    static constexpr std::string_view validateTitle = "Validate";
    static constexpr std::string_view lockedHint = "Locked in your keyring — unlock it to show the stored key";

    // The page's fields behind the row; all of them must outlive the row.
    struct Bindings {
        // The key as typed. The row writes it as the user types; it is never trimmed in place.
        platform::Published<std::string>& keyField;
        // Plain field (true) or secure field (false). The row's reveal button flips it.
        platform::Published<bool>& isRevealed;
        // The page's validation of this key runs. The row only reads and watches it.
        platform::Published<bool>& isValidating;
        // The last validation's result, none before the first. The row only reads and watches it.
        platform::Published<std::optional<BYOKValidationResult>>& status;
        // Called when "Validate" is pressed (and only then); the page runs the validation and
        // reports through `isValidating` and `status`.
        std::function<void()> onValidate;
        // Set while the keychain could not be read, so a stored key cannot be shown. May be null.
        platform::Published<bool>* keyringLocked = nullptr;
    };

    // `label` is the row's title ("Groq API Key"), `hint` the empty field's placeholder. Copies go
    // to `pasteboard`; the checkmark's reset is timed on `clock` and runs on `mainExecutor`.
    KeyEntryRowModel(std::string label, std::string hint, Bindings bindings, platform::Pasteboard& pasteboard,
                     platform::Clock& clock, platform::Executor& mainExecutor);

    KeyEntryRowModel(const KeyEntryRowModel&) = delete;
    KeyEntryRowModel& operator=(const KeyEntryRowModel&) = delete;

    // True from a copy until `copiedFor` later.
    platform::Published<bool> justCopied{false};

    const std::string& label() const { return label_; }
    const std::string& hint() const { return hint_; }
    // The empty field's placeholder: lockedHint while the keyring is locked, else the hint.
    std::string placeholder() const;
    // The page's fields, for the widget to watch.
    const Bindings& bindings() const { return bindings_; }

    // The key without white space and line breaks at either end, worked out afresh each time.
    std::string trimmedKey() const;
    // Copy needs a non-blank key; "Validate" also needs no validation running.
    bool isCopyEnabled() const;
    bool isValidateEnabled() const;
    KeyEntryBadge badge() const;
    // "checkmark" (green) just after a copy, else "doc.on.doc".
    std::string_view copyIcon() const;
    // "eye.slash" with help "Hide key" while revealed, else "eye" with "Show key".
    std::string_view revealIcon() const;
    std::string_view revealHelp() const;
    // The plain field selects the whole key when editing starts; the secure field never does, and
    // there is nothing to select in an empty field.
    bool selectsAllWhenEditingStarts() const;

    // The user typed: the new text goes to the page's field unchanged.
    void edit(std::string text);
    // Puts the trimmed key on the pasteboard as plain text, replacing what was there, and shows
    // the checkmark until `copiedFor` later. Every copy times its own reset and the first reset
    // due turns the icon back. A blank key copies nothing.
    void copyKey();
    // Flips `isRevealed`; the text stays as it is.
    void toggleReveal();
    // Calls `onValidate`; nothing while "Validate" is disabled.
    void validate();

private:
    void scheduleReset();

    std::string label_;
    std::string hint_;
    Bindings bindings_;
    platform::Pasteboard& pasteboard_;
    platform::Clock& clock_;
    platform::Executor& mainExecutor_;
    // When each copy's reset is due, oldest first; the timer waits for the front one.
    std::deque<platform::Clock::TimePoint> resetsDue_;
    platform::TimerHandle resetTimer_;
};

} // namespace tarnwell
