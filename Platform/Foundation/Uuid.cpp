/*
 * Makes random version 4 identifiers and converts identifiers to and from their 36-character text.
 * Random bytes come from one process-wide source, at first the kernel's generator, which an
 * override swaps out in its constructor and puts back in its destructor. Each override remembers
 * only the source it displaced, so nested ones have to end in reverse order of creation.
 */
#include "Platform/Foundation/Uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

namespace platform {
namespace {

void systemRandom(std::span<std::uint8_t> out)
{
    // getrandom may fill less than asked or be interrupted by a signal, so each pass continues
    // after the bytes already written.
    std::size_t filled = 0;
    while (filled < out.size()) {
        const auto got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
}

struct ProcessSource {
    std::mutex mutex;
    Uuid::RandomSource source = systemRandom;
};

ProcessSource& processSource()
{
    static ProcessSource instance;
    return instance;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool isHyphenPosition(std::size_t index)
{
    return index == 8 || index == 13 || index == 18 || index == 23;
}

} // namespace

Uuid Uuid::random()
{
    auto& shared = processSource();
    RandomSource source;
    {
        // Only the copy is made under the lock: the source then runs without it, and may itself
        // call random() without deadlock.
        const std::lock_guard lock(shared.mutex);
        source = shared.source;
    }
    return random(source);
}

Uuid Uuid::random(const RandomSource& source)
{
    Bytes bytes{};
    source(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text)
{
    if (text.size() != 36) {
        return std::nullopt;
    }
    Bytes bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            continue;
        }
        const int value = hexValue(text[i]);
        if (value < 0) {
            return std::nullopt;
        }
        // Two digits fill one byte, high half first: "E6" stores 0xE0, then 0xE0 | 0x06 = 0xE6.
        // The 32 places that are not hyphens fill exactly 16 bytes.
        auto& byte = bytes[nibble / 2];
        byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : byte | value);
        ++nibble;
    }
    return Uuid(bytes);
}

std::string Uuid::uuidString() const
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 land at characters 8, 13, 18 and 23, where parse()
        // expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(digits[bytes_[i] >> 4]);
        text.push_back(digits[bytes_[i] & 0x0F]);
    }
    return text;
}

Uuid::SourceOverride::SourceOverride(RandomSource source)
{
    auto& shared = processSource();
    const std::lock_guard lock(shared.mutex);
    previous_ = std::exchange(shared.source, std::move(source));
}

Uuid::SourceOverride::~SourceOverride()
{
    auto& shared = processSource();
    const std::lock_guard lock(shared.mutex);
    shared.source = std::move(previous_);
}

} // namespace platform
