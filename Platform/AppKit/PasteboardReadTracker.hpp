#pragma once

#include "Platform/AppKit/Pasteboard.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

// A pasteboard's change count and the fetches of its current content by other clients, with the
// callbacks waiting for a fetch, and what is known of who made each change: what every `Pasteboard`
// backend keeps the same way. Safe from any
// thread; callbacks run outside the lock, on the thread that counts the fetch (or inside
// whenRead() when the fetch already happened).
class PasteboardReadTracker {
public:
    using ChangeCount = Pasteboard::ChangeCount;

    ChangeCount changeCount() const;
    // A new content, ours or another client's: forgets the fetches and drops the waiting callbacks
    // uncalled. Returns the change count that marks the new content.
    ChangeCount replaced();
    // What a backend learns of the change marked `count`, noted only while it is the current one:
    // the application with the input focus made it, or the owner left the selection without one.
    void noteTakenByFocusedApplication(ChangeCount count);
    void noteLeftWithoutOwner(ChangeCount count);
    // As Pasteboard::takenByFocusedApplicationSince and Pasteboard::leftWithoutOwner.
    bool takenByFocusedApplicationSince(ChangeCount count) const;
    bool leftWithoutOwner(ChangeCount count) const;
    // As Pasteboard::readCount and Pasteboard::whenRead.
    std::uint64_t readCount(ChangeCount count) const;
    void whenRead(ChangeCount count, std::uint64_t readsSoFar, std::function<void()> callback);
    // Another client fetched the content written at `count`: counted, and the callbacks it
    // satisfies called, only while that content is the current one.
    void countRead(ChangeCount count);
    std::size_t pendingCallbacks() const;

private:
    struct Waiting {
        std::uint64_t readsSoFar;
        std::function<void()> callback;
    };

    mutable std::mutex mutex_;
    ChangeCount changeCount_ = 0;
    std::uint64_t reads_ = 0; // of the content at changeCount_
    ChangeCount lastFocusedTake_ = 0; // the latest change the focused application made; 0: none
    bool ownerLeft_ = false;          // the content at changeCount_ is none: its owner left it
    std::vector<Waiting> waiting_;
};

} // namespace platform
