#include "Platform/AppKit/InMemoryPasteboard.hpp"

#include <utility>

namespace platform {

std::optional<std::string> InMemoryPasteboard::string()
{
    const std::lock_guard lock(mutex_);
    return plainText(contents_);
}

Pasteboard::Contents InMemoryPasteboard::snapshot()
{
    const std::lock_guard lock(mutex_);
    return contents_;
}

Pasteboard::ChangeCount InMemoryPasteboard::setString(std::string_view text)
{
    return replace({PasteboardRepresentation::bytes(std::string(plainTextType), text)});
}

Pasteboard::ChangeCount InMemoryPasteboard::setContents(Contents contents)
{
    return replace(std::move(contents));
}

Pasteboard::ChangeCount InMemoryPasteboard::changeCount() const
{
    const std::lock_guard lock(mutex_);
    return changeCount_;
}

std::uint64_t InMemoryPasteboard::readCount(ChangeCount count) const
{
    const std::lock_guard lock(mutex_);
    return count == changeCount_ ? reads_ : 0;
}

void InMemoryPasteboard::whenRead(ChangeCount count, std::uint64_t readsSoFar, std::function<void()> callback)
{
    {
        const std::lock_guard lock(mutex_);
        if (count != changeCount_) {
            return;
        }
        if (reads_ <= readsSoFar) {
            callbacks_.push_back({count, readsSoFar, std::move(callback)});
            return;
        }
    }
    callback();
}

void InMemoryPasteboard::simulateRead()
{
    std::vector<std::function<void()>> due;
    {
        const std::lock_guard lock(mutex_);
        ++reads_;
        std::erase_if(callbacks_, [&](ReadCallback& pending) {
            if (pending.readsSoFar >= reads_) {
                return false;
            }
            due.push_back(std::move(pending.callback));
            return true;
        });
    }
    for (const auto& callback : due) {
        callback();
    }
}

void InMemoryPasteboard::simulateCopyByAnotherApplication(Contents contents)
{
    replace(std::move(contents));
}

std::size_t InMemoryPasteboard::pendingReadCallbacks() const
{
    const std::lock_guard lock(mutex_);
    return callbacks_.size();
}

Pasteboard::ChangeCount InMemoryPasteboard::replace(Contents contents)
{
    const std::lock_guard lock(mutex_);
    contents_ = std::move(contents);
    reads_ = 0;
    callbacks_.clear();
    return ++changeCount_;
}

} // namespace platform
