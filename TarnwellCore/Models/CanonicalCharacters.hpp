#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwell {

// Splits texts into user-perceived characters (extended grapheme clusters) and gives each a
// number; canonically equivalent characters get the same number within one instance, so texts
// split by the same instance compare character by character with plain integer equality.
class CanonicalCharacters {
public:
    struct Sequence {
        std::string_view text;           // the text as given; slices are cut from it
        std::vector<std::size_t> bounds; // byte offset of each character boundary, size() + 1 of them
        std::vector<std::uint32_t> ids;  // one per character

        std::size_t size() const { return ids.size(); }
        // The original bytes of characters [from, to).
        std::string slice(std::size_t from, std::size_t to) const;
    };

    // `text` must outlive the sequence.
    Sequence split(std::string_view text);

private:
    std::uint32_t idOf(std::string_view character);

    std::unordered_map<std::string, std::uint32_t> ids_;
};

} // namespace tarnwell
