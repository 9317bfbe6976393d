#pragma once

#include "Platform/AppKit/KeyEventPoster.hpp"

#include <atomic>
#include <mutex>
#include <vector>

namespace platform {

// Records the chords it is asked to post, for tests; `permitted` plays the permission.
class RecordingKeyEventPoster final : public KeyEventPoster {
public:
    bool canPost() const override { return permitted.load(); }
    bool post(const KeyChord& chord) override
    {
        if (!permitted.load()) {
            return false;
        }
        const std::lock_guard lock(mutex_);
        posted_.push_back(chord);
        return true;
    }

    std::vector<KeyChord> posted() const
    {
        const std::lock_guard lock(mutex_);
        return posted_;
    }

    std::atomic<bool> permitted{true};

private:
    mutable std::mutex mutex_;
    std::vector<KeyChord> posted_;
};

} // namespace platform
