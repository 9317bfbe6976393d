#pragma once

#include "Platform/AppKit/EventMonitorToken.hpp"

#include <functional>
#include <vector>

namespace tarnwell {

// Holds the Escape-key monitors of one dictation's cloud wait until they are removed. Used from
// the main thread.
class EscMonitorHandle {
public:
    using Remover = std::function<void(const platform::EventMonitorToken&)>;

    // Tokens of monitors that were not installed are left out by the caller (or are empty tokens,
    // whose removal does nothing).
    explicit EscMonitorHandle(std::vector<platform::EventMonitorToken> tokens) : tokens_(std::move(tokens)) {}

    // Calls `remover` once for each token, in order, and forgets them first, so a second call does
    // nothing. The default unregisters each monitor.
    void remove(const Remover& remover = [](const platform::EventMonitorToken& token) { token.remove(); });

    bool isEmpty() const { return tokens_.empty(); }

private:
    std::vector<platform::EventMonitorToken> tokens_;
};

} // namespace tarnwell
