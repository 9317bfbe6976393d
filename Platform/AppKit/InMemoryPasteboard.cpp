/*
 * Keeps one clipboard content in memory and plays both this process and the other applications
 * against it. Writes from either side go through replace(), which swaps the content and returns
 * the change count the read tracker gives it; some simulate functions then note on that count what
 * became of the content. Callbacks run with mutex_ free, so they may call back into the
 * pasteboard.
 */
#include "Platform/AppKit/InMemoryPasteboard.hpp"

#include <utility>

namespace platform {

std::optional<std::string> InMemoryPasteboard::string()
{
    const std::lock_guard lock(mutex_);
    return ownerAnswers_ ? plainText(contents_) : std::nullopt;
}

Pasteboard::Contents InMemoryPasteboard::snapshot()
{
    const std::lock_guard lock(mutex_);
    // An owner that does not answer gives empty contents here but nullopt from takeSnapshot(), so
    // only the latter tells it from an empty clipboard.
    return ownerAnswers_ ? contents_ : Contents{};
}

void InMemoryPasteboard::takeSnapshot(std::function<void(std::optional<Contents>)> done)
{
    std::optional<Contents> taken;
    {
        const std::lock_guard lock(mutex_);
        if (ownerAnswers_) {
            taken = contents_;
        }
    }
    done(std::move(taken));
}

void InMemoryPasteboard::takeString(std::chrono::milliseconds /*limit*/,
                                    std::function<void(std::optional<std::string>)> done)
{
    // string() locks mutex_ itself, so it has to run before the lock below: the mutex is not
    // recursive.
    auto text = string();
    {
        const std::lock_guard lock(mutex_);
        if (holdingReadBacks_) {
            heldReadBacks_.push_back({.text = std::move(text), .done = std::move(done)});
            return;
        }
    }
    done(std::move(text));
}

Pasteboard::ChangeCount InMemoryPasteboard::setString(std::string_view text)
{
    return replace({PasteboardRepresentation::bytes(std::string(plainTextType), text)}, true);
}

Pasteboard::ChangeCount InMemoryPasteboard::setContents(Contents contents)
{
    return replace(std::move(contents), true);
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

bool InMemoryPasteboard::takenByFocusedApplicationSince(ChangeCount count) const
{
    return reads_.takenByFocusedApplicationSince(count);
}

bool InMemoryPasteboard::leftWithoutOwner(ChangeCount count) const
{
    return reads_.leftWithoutOwner(count);
}

std::optional<SelectionClaim> InMemoryPasteboard::claim(ChangeCount count) const
{
    // Just the latest content has an owner: once it is replaced, its count gets no claim.
    if (count != reads_.changeCount()) {
        return std::nullopt;
    }
    return SelectionClaim{.selection = "CLIPBOARD", .owner = count};
}

void InMemoryPasteboard::catchUp(std::function<void()> done)
{
    done();
}

void InMemoryPasteboard::simulateRead()
{
    ChangeCount served = 0;
    {
        const std::lock_guard lock(mutex_);
        if (!ours_) {
            return; // the owning application serves it: this process cannot see the fetch
        }
        // Taken under the same lock as the look at ours_, so a replacement that comes in before
        // countRead() still leaves the read credited to the content that was fetched.
        served = reads_.changeCount();
    }
    reads_.countRead(served);
}

void InMemoryPasteboard::simulateCopyByAnotherApplication(Contents contents)
{
    replace(std::move(contents), false);
}

void InMemoryPasteboard::simulateCopyInFocusedApplication(Contents contents)
{
    reads_.noteTakenByFocusedApplication(replace(std::move(contents), false));
}

void InMemoryPasteboard::simulateOwnerQuits()
{
    reads_.noteLeftWithoutOwner(replace({}, false));
}

void InMemoryPasteboard::simulateCopyByUnresponsiveApplication()
{
    replace({PasteboardRepresentation::bytes(std::string(plainTextType), "never delivered")}, false);
    // replace() locks mutex_ and sets ownerAnswers_ to true, so the flag can be cleared only after
    // it, under a second lock.
    const std::lock_guard lock(mutex_);
    ownerAnswers_ = false;
}

void InMemoryPasteboard::holdReadBacks()
{
    const std::lock_guard lock(mutex_);
    holdingReadBacks_ = true;
}

void InMemoryPasteboard::answerHeldReadBacks()
{
    std::vector<HeldReadBack> held;
    {
        const std::lock_guard lock(mutex_);
        holdingReadBacks_ = false;
        // Empties the queue before answering: a callback that calls takeString() is answered at
        // once, and one that calls holdReadBacks() starts a new queue without disturbing the loop
        // below.
        held = std::exchange(heldReadBacks_, {});
    }
    for (auto& readBack : held) {
        readBack.done(std::move(readBack.text));
    }
}

std::size_t InMemoryPasteboard::pendingReadCallbacks() const
{
    return reads_.pendingCallbacks();
}

Pasteboard::ChangeCount InMemoryPasteboard::replace(Contents contents, bool ours)
{
    const std::lock_guard lock(mutex_);
    contents_ = std::move(contents);
    ownerAnswers_ = true;
    ours_ = ours;
    // Still under mutex_, so that the contents, both flags and the count change together for
    // readers that hold it.
    return reads_.replaced();
}

} // namespace platform
