/*
 * Derives placeholder, icons, help texts and enabled states from the page's fields at the moment
 * of asking, so there is no second copy to keep in step. Actions write back to those fields or
 * call the page. The copied mark is the exception: it is timed here by a queue of due times with
 * one timer waiting for the front.
 */
#include "TarnwellMac/UI/Settings/KeyEntryRowModel.hpp"

#include "Platform/Foundation/Text.hpp"

#include <utility>

namespace tarnwell {

KeyEntryRowModel::KeyEntryRowModel(std::string label, std::string hint, Bindings bindings,
                                   platform::Pasteboard& pasteboard, platform::Clock& clock,
                                   platform::Executor& mainExecutor)
    : label_(std::move(label)),
      hint_(std::move(hint)),
      bindings_(std::move(bindings)),
      pasteboard_(pasteboard),
      clock_(clock),
      mainExecutor_(mainExecutor)
{
}

std::string KeyEntryRowModel::placeholder() const
{
    const bool locked = bindings_.keyringLocked != nullptr && bindings_.keyringLocked->get();
    return locked ? std::string(lockedHint) : hint_;
}

std::string KeyEntryRowModel::trimmedKey() const
{
    return platform::Text::trimmingWhitespaceAndNewlines(bindings_.keyField.get());
}

bool KeyEntryRowModel::isCopyEnabled() const
{
    return !trimmedKey().empty();
}

bool KeyEntryRowModel::isValidateEnabled() const
{
    return isCopyEnabled() && !bindings_.isValidating.get();
}

KeyEntryBadge KeyEntryRowModel::badge() const
{
    return KeyEntryBadge::of(bindings_.isValidating.get(), bindings_.status.get());
}

std::string_view KeyEntryRowModel::copyIcon() const
{
    return justCopied.get() ? "checkmark" : "doc.on.doc";
}

std::string_view KeyEntryRowModel::revealIcon() const
{
    return bindings_.isRevealed.get() ? "eye.slash" : "eye";
}

std::string_view KeyEntryRowModel::revealHelp() const
{
    return bindings_.isRevealed.get() ? hideHelp : showHelp;
}

bool KeyEntryRowModel::selectsAllWhenEditingStarts() const
{
    return bindings_.isRevealed.get() && !bindings_.keyField.get().empty();
}

void KeyEntryRowModel::edit(std::string text)
{
    // The same text is not assigned again, so nothing is published for it.
    if (text != bindings_.keyField.get()) {
        bindings_.keyField = std::move(text);
    }
}

void KeyEntryRowModel::copyKey()
{
    const std::string key = trimmedKey();
    if (key.empty()) {
        return;
    }
    pasteboard_.setString(key);
    justCopied = true;
    resetsDue_.push_back(clock_.now() + copiedFor);
    // A size of 1 means the queue was empty and no timer was waiting. Otherwise the pending timer
    // starts the next one when it fires.
    if (resetsDue_.size() == 1) {
        scheduleReset();
    }
}

void KeyEntryRowModel::toggleReveal()
{
    bindings_.isRevealed = !bindings_.isRevealed.get();
}

void KeyEntryRowModel::validate()
{
    // Tests the enabled state itself, so a call from elsewhere than the button keeps the same
    // rule. Calling an empty std::function would throw.
    if (isValidateEnabled() && bindings_.onValidate) {
        bindings_.onValidate();
    }
}

void KeyEntryRowModel::scheduleReset()
{
    // Copies at 0 and 1000 ms are due at 1500 and 2500 ms. The mark goes off at 1500; a third copy
    // at 2000 sets it again, and the entry for 2500 clears it.
    resetTimer_ = clock_.scheduleAt(resetsDue_.front(), mainExecutor_, [this] {
        resetsDue_.pop_front();
        justCopied = false;
        if (!resetsDue_.empty()) {
            scheduleReset();
        }
    });
}

} // namespace tarnwell
