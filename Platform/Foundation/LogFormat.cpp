/*
 * Turns a printf-style format and a list of typed arguments into one string in a single
 * left-to-right pass. Plain characters are copied; each '%' starts a conversion that is parsed
 * into a small record and then rendered from the next argument. The parsing steps share one read
 * position and one argument cursor, so their order decides both what text is consumed and which
 * argument goes where. Numbers are handed to snprintf through a pattern rebuilt from the parsed
 * parts, while words and other text are padded here. A format that cannot be parsed, or an
 * argument that does not fit, yields readable text instead of an error.
 */
#include "Platform/Foundation/LogFormat.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

namespace platform {
namespace {

// Keeps a hostile width or precision from allocating without bound.
constexpr int maximumFieldWidth = 1024;

// One parsed conversion, filled in by the parsing steps and read-only once rendering starts.
struct Conversion {
    bool isPrivate = false;
    bool boolWords = false;
    bool upperCaseBoolWords = false;
    bool leftAlign = false;
    std::string flags; // as written, '-' excluded
    // Zero means no minimum width; a negative width from '*' is stored as its magnitude plus
    // leftAlign.
    int width = 0;
    // Empty differs from zero: "%s" prints the whole text, "%.0s" prints nothing.
    std::optional<int> precision;
    bool wide = false; // l, ll, q, z, j, t
    char type = '\0';
};

// Good for a single run, as the cursors are not rewound and the output is moved out at the end.
class Renderer {
public:
    Renderer(std::string_view format, std::span<const LogArgument> arguments) : format_(format), arguments_(arguments)
    {
    }

    std::string run()
    {
        while (position_ < format_.size()) {
            const char c = format_[position_++];
            if (c != '%') {
                out_.push_back(c);
                continue;
            }
            // The position is already past the '%', so one is subtracted to let a failed parse
            // copy the text from the '%' itself.
            conversionAt(position_ - 1);
        }
        return std::move(out_);
    }

private:
    void conversionAt(std::size_t start)
    {
        if (peek() == '%') {
            ++position_;
            out_.push_back('%');
            return;
        }
        Conversion conversion;
        // On failure the position still stands at '{', so only "%" is copied here and the main
        // loop reads on from the brace. No argument is consumed.
        if (!annotations(conversion)) {
            out_.append(format_.substr(start, position_ - start));
            return;
        }
        // The order follows the printf grammar and also fixes which arguments '*' takes: width,
        // then precision, then the value. "%*.*f" with 8, 2 and 3.14159 gives 3.14 right-aligned
        // in 8 columns.
        flags(conversion);
        width(conversion);
        precision(conversion);
        lengthModifier(conversion);
        conversion.type = peek();
        if (std::string_view("diuxXocfFeEgGaAs@").find(conversion.type) == std::string_view::npos ||
            conversion.type == '\0') {
            // Not a conversion we know: keep the text as written.
            out_.append(format_.substr(start, position_ - start));
            // The unknown character is left unread, so the main loop handles it next: "%5y" yields
            // "%5" here and then "y", and in "%5%d" the second '%' still starts a conversion.
            // Arguments already taken by '*' stay taken.
            return;
        }
        ++position_;
        // The argument is taken before render looks at the annotations, so a private value still
        // uses up its slot and later conversions keep theirs.
        render(conversion, nextArgument());
    }

    // Yields NUL at the end of the format, which matches no digit, flag or modifier, so the
    // parsing loops stop there without bounds checks of their own.
    char peek() const { return position_ < format_.size() ? format_[position_] : '\0'; }

    const LogArgument* nextArgument()
    {
        if (nextArgument_ >= arguments_.size()) {
            return nullptr;
        }
        return &arguments_[nextArgument_++];
    }

    // Reads an optional "{...}" list straight after the '%'. Returns false only when the brace is
    // never closed; words it does not know, such as "public", have no effect.
    bool annotations(Conversion& conversion)
    {
        if (peek() != '{') {
            return true;
        }
        const auto close = format_.find('}', position_);
        if (close == std::string_view::npos) {
            return false;
        }
        std::string_view list = format_.substr(position_ + 1, close - position_ - 1);
        position_ = close + 1;
        while (!list.empty()) {
            const auto comma = list.find(',');
            std::string_view word = list.substr(0, comma);
            // The last word needs its own case: npos + 1 wraps to 0, so substr would return the
            // same list again and the loop would not end.
            list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
            while (!word.empty() && word.front() == ' ') {
                word.remove_prefix(1);
            }
            while (!word.empty() && word.back() == ' ') {
                word.remove_suffix(1);
            }
            // Words only ever switch something on, so "private" holds wherever it stands in the
            // list, even beside "public".
            conversion.isPrivate = conversion.isPrivate || word == "private";
            conversion.boolWords = conversion.boolWords || word == "bool" || word == "BOOL";
            conversion.upperCaseBoolWords = conversion.upperCaseBoolWords || word == "BOOL";
        }
        return true;
    }

    void flags(Conversion& conversion)
    {
        // A leading zero is taken here as a flag, before width sees it: "%08d" gives flag '0' and
        // width 8.
        while (std::string_view("-+ #0").find(peek()) != std::string_view::npos && peek() != '\0') {
            if (peek() == '-') {
                conversion.leftAlign = true;
            } else {
                conversion.flags.push_back(peek());
            }
            ++position_;
        }
    }

    // Shared by width and precision. Empty means no digits were written; a '*' always gives a
    // number.
    std::optional<int> number()
    {
        if (peek() == '*') {
            ++position_;
            return integerArgument();
        }
        long long value = 0;
        bool any = false;
        while (peek() >= '0' && peek() <= '9') {
            // Capping after every digit keeps the value from overflowing however many digits
            // follow: 99999 goes 9, 99, 999, 1024, 1024.
            value = std::min<long long>(value * 10 + (peek() - '0'), maximumFieldWidth);
            ++position_;
            any = true;
        }
        return any ? std::optional<int>(static_cast<int>(value)) : std::nullopt;
    }

    // Takes the next argument for a '*'. A missing argument, or one that is not an integer, counts
    // as 0, and the latter is still used up.
    int integerArgument()
    {
        const LogArgument* argument = nextArgument();
        if (argument == nullptr) {
            return 0;
        }
        long long value = 0;
        if (const auto* signedValue = std::get_if<std::int64_t>(&argument->value())) {
            value = *signedValue;
        } else if (const auto* unsignedValue = std::get_if<std::uint64_t>(&argument->value())) {
            // The cap is applied while still unsigned, since a value above the signed range would
            // turn negative in the cast and be read as left alignment.
            value = static_cast<long long>(std::min<std::uint64_t>(*unsignedValue, maximumFieldWidth));
        }
        return static_cast<int>(std::clamp<long long>(value, -maximumFieldWidth, maximumFieldWidth));
    }

    void width(Conversion& conversion)
    {
        const auto value = number();
        if (!value) {
            return;
        }
        // Only '*' can give a negative number: -8 means left-aligned in 8 columns, as in printf.
        if (*value < 0) {
            conversion.leftAlign = true;
        }
        conversion.width = std::abs(*value);
    }

    void precision(Conversion& conversion)
    {
        if (peek() != '.') {
            return;
        }
        ++position_;
        // A dot with no digits means precision 0, as in printf.
        const auto value = number().value_or(0);
        // A negative precision counts as none, as in printf.
        conversion.precision = value < 0 ? std::nullopt : std::optional<int>(value);
    }

    void lengthModifier(Conversion& conversion)
    {
        while (std::string_view("hlqzjtL").find(peek()) != std::string_view::npos && peek() != '\0') {
            // Matters only to u, x, X and o, which are cut to 32 bits without it; 'h' leaves it
            // unset, and d and i print the full value either way.
            conversion.wide = conversion.wide || peek() != 'h';
            ++position_;
        }
    }

    void render(const Conversion& conversion, const LogArgument* argument)
    {
        // Tested first, so a private conversion never formats its value, and reads "<private>"
        // even when its argument is missing.
        if (conversion.isPrivate) {
            pad(conversion, "<private>");
        } else if (argument == nullptr) {
            pad(conversion, "<missing>");
        } else if (conversion.boolWords && isIntegerConversion(conversion.type)) {
            renderBoolWords(conversion, *argument);
        } else {
            renderValue(conversion, *argument);
        }
    }

    static bool isIntegerConversion(char type)
    {
        return std::string_view("diuxXo").find(type) != std::string_view::npos;
    }
    static bool isFloatConversion(char type)
    {
        return std::string_view("fFeEgGaA").find(type) != std::string_view::npos;
    }

    void renderBoolWords(const Conversion& conversion, const LogArgument& argument)
    {
        const auto truth = integerValue(argument);
        if (!truth) {
            pad(conversion, argument.description());
            return;
        }
        const bool value = *truth != 0;
        if (conversion.upperCaseBoolWords) {
            pad(conversion, value ? "YES" : "NO");
        } else {
            pad(conversion, value ? "true" : "false");
        }
    }

    // Integers and booleans read as integers; unsigned values above the signed range keep their bits.
    static std::optional<long long> integerValue(const LogArgument& argument)
    {
        const auto& value = argument.value();
        if (const auto* v = std::get_if<std::int64_t>(&value)) {
            return *v;
        }
        if (const auto* v = std::get_if<std::uint64_t>(&value)) {
            return static_cast<long long>(*v);
        }
        if (const auto* v = std::get_if<bool>(&value)) {
            return *v ? 1 : 0;
        }
        return std::nullopt;
    }

    void renderValue(const Conversion& conversion, const LogArgument& argument)
    {
        const auto& value = argument.value();
        const char type = conversion.type;
        if (type == 'd' || type == 'i') {
            // Unsigned values above the signed maximum are printed as unsigned; through
            // integerValue, 9223372036854775808 would come out negative.
            if (const auto* big = std::get_if<std::uint64_t>(&value);
                big != nullptr && *big > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
                out_ += printf(conversion, "llu", *big);
            } else if (const auto integer = integerValue(argument)) {
                out_ += printf(conversion, "lld", *integer);
            } else {
                pad(conversion, argument.description());
            }
        } else if (isIntegerConversion(type)) {
            if (const auto integer = integerValue(argument)) {
                const auto bits = static_cast<unsigned long long>(*integer);
                // Without a length modifier only the low 32 bits are shown, as for a C unsigned
                // int: -1 under "%x" gives ffffffff, under "%lx" ffffffffffffffff.
                out_ += printf(conversion, std::string("ll") + type,
                               conversion.wide ? bits : static_cast<unsigned long long>(static_cast<unsigned>(bits)));
            } else {
                pad(conversion, argument.description());
            }
        } else if (isFloatConversion(type)) {
            if (const auto* real = std::get_if<double>(&value)) {
                out_ += printf(conversion, std::string(1, type), *real);
            } else if (std::holds_alternative<std::int64_t>(value) || std::holds_alternative<std::uint64_t>(value)) {
                // Integers must become doubles first, because snprintf reads a double for these
                // conversions. Booleans and other kinds fall back to their own text.
                const double converted = std::holds_alternative<std::int64_t>(value)
                                             ? static_cast<double>(std::get<std::int64_t>(value))
                                             : static_cast<double>(std::get<std::uint64_t>(value));
                out_ += printf(conversion, std::string(1, type), converted);
            } else {
                pad(conversion, argument.description());
            }
        } else if (type == 'c') {
            const auto integer = integerValue(argument);
            pad(conversion, integer && !std::holds_alternative<bool>(value)
                                ? std::string(1, static_cast<char>(*integer))
                                : argument.description());
        } else {
            pad(conversion, truncated(argument.description(), conversion.precision));
        }
    }

    // Cuts at most `precision` bytes, backing off so no UTF-8 sequence is split.
    static std::string truncated(std::string text, std::optional<int> precision)
    {
        if (!precision || text.size() <= static_cast<std::size_t>(*precision)) {
            return text;
        }
        std::size_t end = static_cast<std::size_t>(*precision);
        // text[end] is the first byte to be dropped; while it is a continuation byte, the cut lies
        // inside a sequence. "aé" is 61 C3 A9: with precision 2 the cut moves from A9 back to C3,
        // leaving "a".
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
        text.resize(end);
        return text;
    }

    // Width is counted in bytes and filled with spaces, even under the '0' flag. Text wider than
    // the field is not cut.
    void pad(const Conversion& conversion, const std::string& text)
    {
        const auto missing = conversion.width > static_cast<int>(text.size())
                                 ? static_cast<std::size_t>(conversion.width) - text.size()
                                 : 0;
        if (!conversion.leftAlign) {
            out_.append(missing, ' ');
        }
        out_ += text;
        if (conversion.leftAlign) {
            out_.append(missing, ' ');
        }
    }

    // The printf pattern is built here from checked parts only, so the call is well defined.
    template <typename T>
    static std::string printf(const Conversion& conversion, const std::string& tail, T value)
    {
        // The tail must name the type of the value passed, since snprintf trusts the pattern:
        // "lld" for a long long, "f" for a double.
        std::string pattern = "%";
        if (conversion.leftAlign) {
            pattern += '-';
        }
        for (const char flag : conversion.flags) {
            // '#' is only defined for o, x, X and the floating conversions.
            if (flag != '#' || std::string_view("oxXfFeEgGaA").find(tail.back()) != std::string_view::npos) {
                pattern += flag;
            }
        }
        // A zero width is left out because a "0" in the pattern would be read as the zero-padding
        // flag.
        if (conversion.width > 0) {
            pattern += std::to_string(conversion.width);
        }
        if (conversion.precision) {
            pattern += '.' + std::to_string(*conversion.precision);
        }
        pattern += tail;
        const int size = std::snprintf(nullptr, 0, pattern.c_str(), value);
        // Covers a failed call and a legitimately empty result, such as 0 printed with "%.0d".
        if (size <= 0) {
            return {};
        }
        // The first call only measures. The extra byte holds the terminator that the second call
        // writes, and the resize then drops it.
        std::string text(static_cast<std::size_t>(size) + 1, '\0');
        std::snprintf(text.data(), text.size(), pattern.c_str(), value);
        text.resize(static_cast<std::size_t>(size));
        return text;
    }

    // A view of the caller's text, as is arguments_; both must outlive the renderer.
    std::string_view format_;
    std::span<const LogArgument> arguments_;
    // Index of the next unread character; it only moves forward.
    std::size_t position_ = 0;
    // Index of the next unused argument, advanced by values and '*' alike.
    std::size_t nextArgument_ = 0;
    std::string out_;
};

} // namespace

std::string formatLogMessage(std::string_view format, std::span<const LogArgument> arguments)
{
    return Renderer(format, arguments).run();
}

} // namespace platform
