/*
 * Reads the whole file into memory, then turns each little-endian byte pair after the header into
 * a float from -1 to just under 1.
 */
#include "TarnwellInference/WhisperWavSamples.hpp"

#include <cstdint>
#include <fstream>
#include <ios>
#include <iterator>
#include <string>

namespace tarnwell {
namespace {

constexpr std::size_t headerBytes = 44;

std::optional<std::string> readFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    try {
        std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (file.bad()) return std::nullopt;
        return bytes;
    } catch (const std::ios_base::failure&) {
        return std::nullopt; // a directory, or a read error part-way
    }
}

} // namespace

std::optional<std::vector<float>> loadWAVSamples(const std::filesystem::path& path)
{
    const auto bytes = readFile(path);
    // Ruling out short files first keeps the unsigned subtraction below from wrapping; a file of
    // 45 bytes passes and gives an empty vector, not nothing.
    if (!bytes || bytes->size() <= headerBytes) return std::nullopt;
    std::vector<float> samples((bytes->size() - headerBytes) / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto low = static_cast<std::uint8_t>((*bytes)[headerBytes + 2 * i]);
        const auto high = static_cast<std::uint8_t>((*bytes)[headerBytes + 2 * i + 1]);
        // The bytes 00 80 make 0x8000, which the signed cast turns into -32768 and the division
        // into -1.0; FF 7F ends as 32767/32768.
        const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
        samples[i] = static_cast<float>(value) / 32768.0f;
    }
    return samples;
}

} // namespace tarnwell
