#pragma once

#include "Platform/AppKit/KeyboardState.hpp"

#include <mutex>
#include <set>
#include <string>

namespace platform {

// A keyboard for tests: the test presses and lets go of keys by name ("period") and of
// modifiers by flag.
class InMemoryKeyboardState final : public KeyboardState {
public:
    bool isAnyDown(const KeyChord& chord) override;

    void press(const std::string& key);
    void release(const std::string& key);
    void press(ModifierFlags modifiers);
    void release(ModifierFlags modifiers);

private:
    std::mutex mutex_;
    std::set<std::string> keys_;
    ModifierFlags modifiers_ = ModifierFlags::none;
};

} // namespace platform
