/*
 * Holds the keys and modifier bits a test has pressed, and answers chord queries from both under
 * one mutex.
 */
#include "Platform/AppKit/InMemoryKeyboardState.hpp"

#include <cstdint>

namespace platform {

bool InMemoryKeyboardState::isAnyDown(const KeyChord& chord)
{
    const std::lock_guard lock(mutex_);
    // One shared modifier bit is enough, even when the chord's key and its other modifiers are up.
    return keys_.contains(chord.key) || (modifiers_ & chord.modifiers) != ModifierFlags::none;
}

void InMemoryKeyboardState::press(const std::string& key)
{
    const std::lock_guard lock(mutex_);
    keys_.insert(key);
}

void InMemoryKeyboardState::release(const std::string& key)
{
    const std::lock_guard lock(mutex_);
    keys_.erase(key);
}

void InMemoryKeyboardState::press(ModifierFlags modifiers)
{
    const std::lock_guard lock(mutex_);
    modifiers_ = modifiers_ | modifiers;
}

void InMemoryKeyboardState::release(ModifierFlags modifiers)
{
    const std::lock_guard lock(mutex_);
    // Clears just the given bits: 0b011 with 0b001 released leaves 0b010.
    modifiers_ = static_cast<ModifierFlags>(static_cast<std::uint8_t>(modifiers_) & ~static_cast<std::uint8_t>(modifiers));
}

} // namespace platform
