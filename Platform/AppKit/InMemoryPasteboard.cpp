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
    return reads_.changeCount();
}

std::uint64_t InMemoryPasteboard::readCount(ChangeCount count) const
{
    return reads_.readCount(count);
}

void InMemoryPasteboard::whenRead(ChangeCount count, std::uint64_t readsSoFar, std::function<void()> callback)
{
    reads_.whenRead(count, readsSoFar, std::move(callback));
}

void InMemoryPasteboard::simulateRead()
{
    reads_.countRead(reads_.changeCount());
}

void InMemoryPasteboard::simulateCopyByAnotherApplication(Contents contents)
{
    replace(std::move(contents));
}

std::size_t InMemoryPasteboard::pendingReadCallbacks() const
{
    return reads_.pendingCallbacks();
}

Pasteboard::ChangeCount InMemoryPasteboard::replace(Contents contents)
{
    const std::lock_guard lock(mutex_);
    contents_ = std::move(contents);
    return reads_.replaced();
}

} // namespace platform
