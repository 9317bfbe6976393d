/*
 * Locates pasted text by comparing character ids from both ends of the field, then finds it again
 * in an edited field by the context saved around it. Each function splits all its texts through
 * one CanonicalCharacters object and compares the ids, while the returned strings are sliced from
 * the split text.
 */
#include "TarnwellCore/Models/EditCaptureTextDiff.hpp"

#include "TarnwellCore/Models/CanonicalCharacters.hpp"

#include <algorithm>

namespace tarnwell::EditCaptureTextDiff {

std::optional<InsertedSpan> locateInsertedSpan(std::string_view before, std::string_view after)
{
    CanonicalCharacters characters;
    const CanonicalCharacters::Sequence old = characters.split(before);
    const CanonicalCharacters::Sequence now = characters.split(after);
    if (old.ids == now.ids) return std::nullopt;

    const std::size_t shorter = std::min(old.size(), now.size());
    std::size_t prefix = 0;
    while (prefix < shorter && old.ids[prefix] == now.ids[prefix]) ++prefix;
    std::size_t suffix = 0;
    // The bound keeps the two runs from sharing a character. For "aa" becoming "aaa" the prefix
    // takes 2, the suffix 0, and the inserted text is the last "a".
    while (suffix < shorter - prefix && old.ids[old.size() - 1 - suffix] == now.ids[now.size() - 1 - suffix]) {
        ++suffix;
    }

    const std::size_t spanEnd = now.size() - suffix;
    // The anchors come from the new text. Taking the minimum before subtracting keeps the unsigned
    // start from wrapping when fewer than 40 characters precede the span.
    return InsertedSpan{
        .anchors =
            Anchors{
                .prefixAnchor = now.slice(prefix - std::min(prefix, anchorContextLength), prefix),
                .suffixAnchor = now.slice(spanEnd, std::min(spanEnd + anchorContextLength, now.size())),
            },
        .inserted = now.slice(prefix, spanEnd),
    };
}

std::optional<std::string> relocate(const Anchors& anchors, std::string_view text)
{
    CanonicalCharacters characters;
    const CanonicalCharacters::Sequence field = characters.split(text);
    const auto begin = field.ids.begin();
    const auto end = field.ids.end();

    auto start = begin;
    if (!anchors.prefixAnchor.empty()) {
        const std::vector<std::uint32_t> prefix = characters.split(anchors.prefixAnchor).ids;
        const auto found = std::find_end(begin, end, prefix.begin(), prefix.end());
        if (found == end) return std::nullopt;
        start = found + static_cast<std::ptrdiff_t>(prefix.size());
    }
    auto stop = end;
    if (!anchors.suffixAnchor.empty()) {
        const std::vector<std::uint32_t> suffix = characters.split(anchors.suffixAnchor).ids;
        // Searching from `start` keeps the span from running backwards. Anchors that now touch
        // give an empty string, not nothing: the span was found, but its text is gone.
        stop = std::search(start, end, suffix.begin(), suffix.end());
        if (stop == end) return std::nullopt;
    }
    return field.slice(static_cast<std::size_t>(start - begin), static_cast<std::size_t>(stop - begin));
}

} // namespace tarnwell::EditCaptureTextDiff
