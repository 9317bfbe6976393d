#pragma once

#include "Platform/AppKit/KeyEventPoster.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

// Records the chords it is asked to post, for tests; `permitted` plays the permission.
class RecordingKeyEventPoster final : public KeyEventPoster {
public:
    bool canPost() const override { return permitted.load(); }
    bool post(const KeyChord& chord) override { return postClaimed(chord, {}) == ClaimedPost::posted; }
    ClaimedPost postClaimed(const KeyChord& chord, std::span<const SelectionClaim> claims) override
    {
        if (!permitted.load()) {
            return ClaimedPost::failed;
        }
        if (claimsHold && !claimsHold(claims)) {
            return ClaimedPost::claimLost;
        }
        {
            const std::lock_guard lock(mutex_);
            posted_.push_back(chord);
        }
        if (onPost) {
            onPost(chord);
        }
        return ClaimedPost::posted;
    }

    std::vector<KeyChord> posted() const
    {
        const std::lock_guard lock(mutex_);
        return posted_;
    }

    std::atomic<bool> permitted{true};
    // What the focused application does with a posted chord (say, fetch the clipboard); set
    // before the first post.
    std::function<void(const KeyChord&)> onPost;
    // What the X server would name as the owners at the keystroke: false for claims it no longer
    // holds. Each claim holds when unset; set before the first post.
    std::function<bool(std::span<const SelectionClaim>)> claimsHold;

private:
    mutable std::mutex mutex_;
    std::vector<KeyChord> posted_;
};

} // namespace platform
