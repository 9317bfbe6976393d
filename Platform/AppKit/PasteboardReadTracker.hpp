#pragma once

#include "Platform/AppKit/Pasteboard.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

// A pasteboard's change count and the fetches of its current content by other clients, with the
// callbacks waiting for a fetch: what every `Pasteboard` backend keeps the same way. Safe from any
// thread; callbacks run outside the lock, on the thread that counts the fetch (or inside
// whenRead() when the fetch already happened).
class PasteboardReadTracker {
public:
    using ChangeCount = Pasteboard::ChangeCount;

    ChangeCount changeCount() const;
    // A new content, ours or another client's: forgets the fetches and drops the waiting callbacks
    // uncalled. Returns the change count that marks the new content.
    ChangeCount replaced();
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
    std::vector<Waiting> waiting_;
};

} // namespace platform
