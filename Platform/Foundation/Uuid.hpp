#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// A 128-bit universally unique identifier. Text form: 8-4-4-4-12 upper-case hexadecimal digits
// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;
    // Fills the span with random bytes.
    using RandomSource = std::function<void(std::span<std::uint8_t>)>;

    constexpr Uuid() = default; // all zero
    constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // A version 4 (random) identifier from the process-wide source (the kernel's random
    // generator unless a `SourceOverride` is installed).
    static Uuid random();
    static Uuid random(const RandomSource& source);

    // Accepts the 36-character form in either case; anything else is std::nullopt.
    static std::optional<Uuid> parse(std::string_view text);
    static bool isValid(std::string_view text) { return parse(text).has_value(); }

    std::string uuidString() const;
    const Bytes& bytes() const { return bytes_; }

    friend auto operator<=>(const Uuid&, const Uuid&) = default;

    // Replaces the process-wide source of `random()` while alive, for tests.
    class SourceOverride {
    public:
        explicit SourceOverride(RandomSource source);
        ~SourceOverride();
        SourceOverride(const SourceOverride&) = delete;
        SourceOverride& operator=(const SourceOverride&) = delete;

    private:
        RandomSource previous_;
    };

private:
    Bytes bytes_{};
};

} // namespace platform
