/*
 * Splits text into GPT-2 style pieces with a hand-written scanner in place of a regex engine. The
 * text is decoded to code points, each is classified once through ICU, and the scanner then takes
 * one piece after another, each starting where the last ended. Work is done in code point indices,
 * and offset() turns them back into byte positions for the views.
 */
#include "Platform/Tokenizers/Gpt2PreTokenizer.hpp"

#include "Platform/Tokenizers/TokenizerError.hpp"
#include "Platform/Tokenizers/Utf8.hpp"

#include <unicode/uchar.h>

#include <array>

namespace platform::gpt2 {
namespace {

enum class Kind { letter, number, space, other };

// Whatever is not white space, a letter or a number is other, so punctuation, symbols and
// combining marks share one kind and can form a single run.
Kind kindOf(char32_t c)
{
    const auto point = static_cast<UChar32>(c);
    if (u_isUWhiteSpace(point)) {
        return Kind::space;
    }
    const auto mask = U_GET_GC_MASK(point);
    if (mask & U_GC_L_MASK) {
        return Kind::letter;
    }
    if (mask & U_GC_N_MASK) {
        return Kind::number;
    }
    return Kind::other;
}

class Splitter {
public:
    Splitter(std::string_view text, std::vector<utf8::CodePoint> points) : text_(text), points_(std::move(points))
    {
        kinds_.reserve(points_.size());
        for (const auto& point : points_) {
            kinds_.push_back(kindOf(point.value));
        }
    }

    std::vector<std::string_view> split() const
    {
        std::vector<std::string_view> pieces;
        std::size_t start = 0;
        // pieceEnd() always returns more than start, which is what makes this loop finish.
        while (start < points_.size()) {
            const std::size_t end = pieceEnd(start);
            pieces.push_back(text_.substr(offset(start), offset(end) - offset(start)));
            start = end;
        }
        return pieces;
    }

private:
    // An index one past the last code point maps to the end of the text, so the final piece needs
    // no special case.
    std::size_t offset(std::size_t index) const
    {
        return index < points_.size() ? points_[index].offset : text_.size();
    }

    std::size_t runEnd(std::size_t from, Kind kind) const
    {
        while (from < kinds_.size() && kinds_[from] == kind) {
            ++from;
        }
        return from;
    }

    // Returns start when no suffix fits. The comparison is case-sensitive, and what follows the
    // suffix is not looked at: "'send" gives "'s" and then "end".
    std::size_t contractionEnd(std::size_t start) const
    {
        static constexpr std::array<std::u32string_view, 7> suffixes{U"s", U"t", U"re", U"ve", U"m", U"ll", U"d"};
        for (const auto suffix : suffixes) {
            if (start + suffix.size() >= points_.size()) {
                continue;
            }
            bool matches = true;
            for (std::size_t i = 0; i < suffix.size() && matches; ++i) {
                matches = points_[start + 1 + i].value == suffix[i];
            }
            if (matches) {
                return start + 1 + suffix.size();
            }
        }
        return start;
    }

    std::size_t pieceEnd(std::size_t start) const
    {
        if (points_[start].value == U'\'') {
            if (const auto end = contractionEnd(start); end != start) {
                return end;
            }
        }
        // Only U+0020 can be attached to the following run; a tab or line break before a word
        // becomes a piece of its own.
        const bool leadingSpace =
            points_[start].value == U' ' && start + 1 < points_.size() && kinds_[start + 1] != Kind::space;
        const std::size_t body = leadingSpace ? start + 1 : start;
        if (kinds_[body] != Kind::space) {
            return runEnd(body, kinds_[body]);
        }
        // A run of white space gives its last character to the piece that follows it.
        const std::size_t end = runEnd(start, Kind::space);
        // Three spaces between "a" and "b" give "a", two spaces, then " b". A run of one must be
        // returned whole, as giving up its only character would leave an empty piece. A run at the
        // end of the text is also kept whole.
        if (end < points_.size() && end - start >= 2) {
            return end - 1;
        }
        return end;
    }

    std::string_view text_;
    std::vector<utf8::CodePoint> points_;
    std::vector<Kind> kinds_;
};

} // namespace

std::vector<std::string_view> preTokenize(std::string_view text)
{
    auto points = utf8::codePoints(text);
    if (!points) {
        throw TokenizerError(TokenizerError::Case::invalidText, {});
    }
    return Splitter(text, std::move(*points)).split();
}

} // namespace platform::gpt2
