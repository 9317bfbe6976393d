#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Finds the span a paste inserted into a text field, and finds it again after the user edited
// the field. Positions count user-perceived characters; canonically equivalent text is equal.
namespace tarnwell::EditCaptureTextDiff {

// Characters of context kept on each side of the pasted span.
inline constexpr std::size_t anchorContextLength = 40;

// The text just before and just after the pasted span; either may be empty.
struct Anchors {
    std::string prefixAnchor;
    std::string suffixAnchor;

    friend bool operator==(const Anchors&, const Anchors&) = default;
};

struct InsertedSpan {
    Anchors anchors;
    std::string inserted; // may be empty when the paste only removed text

    friend bool operator==(const InsertedSpan&, const InsertedSpan&) = default;
};

// Compares the field before and after a paste: the longest common prefix is taken first, then the
// longest common suffix that does not overlap it; what lies between them in `after` is the
// inserted text. Nothing when the two texts are equal.
std::optional<InsertedSpan> locateInsertedSpan(std::string_view before, std::string_view after);

// The text between the end of the last occurrence of the prefix anchor and the first occurrence
// of the suffix anchor after it (an empty anchor stands for the start or the end of the text).
// Nothing when an anchor is no longer found.
std::optional<std::string> relocate(const Anchors& anchors, std::string_view text);

} // namespace tarnwell::EditCaptureTextDiff
