/*
 * Turns text into numbered characters: split finds the boundaries, and idOf looks each piece up in
 * a table that grows over the instance's life, so numbers from different instances are not
 * comparable.
 */
#include "TarnwellCore/Models/CanonicalCharacters.hpp"

#include "Platform/Foundation/Text.hpp"

#include <algorithm>

namespace tarnwell {
namespace {

bool isAscii(std::string_view text)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass the
    // test.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

std::string CanonicalCharacters::Sequence::slice(std::size_t from, std::size_t to) const
{
    // Needs from <= to <= size(); equal positions give an empty string.
    return std::string(text.substr(bounds[from], bounds[to] - bounds[from]));
}

CanonicalCharacters::Sequence CanonicalCharacters::split(std::string_view text)
{
    Sequence sequence{.text = text, .bounds = platform::Text::graphemeBoundaries(text), .ids = {}};
    // Relies on at least one boundary, even for empty text, or the subtraction would wrap. "ab"
    // has bounds 0, 1, 2 and so two ids.
    sequence.ids.reserve(sequence.bounds.size() - 1);
    for (std::size_t i = 1; i < sequence.bounds.size(); ++i) {
        sequence.ids.push_back(idOf(text.substr(sequence.bounds[i - 1], sequence.bounds[i] - sequence.bounds[i - 1])));
    }
    return sequence;
}

std::uint32_t CanonicalCharacters::idOf(std::string_view character)
{
    // ASCII is already in canonical form; only other characters pay for normalisation.
    std::string key = isAscii(character) ? std::string(character) : platform::Text::nfc(character);
    // The table's size is the next unused number; a known character keeps its first one.
    const auto next = static_cast<std::uint32_t>(ids_.size());
    return ids_.try_emplace(std::move(key), next).first->second;
}

} // namespace tarnwell
