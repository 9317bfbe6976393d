#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillon {

// Feeds values in order into one 64-bit hash; equal sequences give equal hashes. Floats feed
// their bits with -0 taken as +0, so values that compare equal hash alike.
class Hasher {
public:
    void combine(std::uint64_t value)
    {
        // The 64-bit finaliser of MurmurHash3 spreads each value before it is mixed in.
        value ^= value >> 33;
        value *= 0xff51afd7ed558ccdULL;
        value ^= value >> 33;
        value *= 0xc4ceb9fe1a85ec53ULL;
        value ^= value >> 33;
        state_ = (state_ ^ value) * 0x100000001b3ULL + 0x9e3779b97f4a7c15ULL;
    }
    void combine(std::int64_t value) { combine(static_cast<std::uint64_t>(value)); }
    void combine(bool value) { combine(std::uint64_t{value ? 1U : 0U}); }
    void combine(float value) { combine(std::uint64_t{std::bit_cast<std::uint32_t>(value == 0.0f ? 0.0f : value)}); }
    void combine(std::string_view text)
    {
        combine(static_cast<std::uint64_t>(text.size()));
        for (const char byte : text) combine(std::uint64_t{static_cast<unsigned char>(byte)});
    }

    std::size_t finalize() const { return static_cast<std::size_t>(state_); }

private:
    std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

} // namespace quillon
