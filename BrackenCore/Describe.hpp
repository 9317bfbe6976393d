#pragma once

#include <concepts>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace bracken {

// A value's text as string interpolation renders it in log lines: strings as they are, Booleans
// as "true"/"false", integers in decimal, floating point in the shortest form that reads back
// exactly with at least one fractional digit ("1.0", "0.1", "1e-05", "1e+16").
std::string describe(std::string_view text);
std::string describe(bool value);
std::string describe(double value);
std::string describe(float value);
std::string describe(long long value);
std::string describe(unsigned long long value);
inline std::string describe(const std::string& text)
{
    return describe(std::string_view(text));
}
inline std::string describe(const char* text)
{
    return describe(std::string_view(text));
}
inline std::string describe(const std::filesystem::path& path)
{
    return path.string();
}

template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) std::string describe(T value)
{
    if constexpr (std::is_signed_v<T>) return describe(static_cast<long long>(value));
    else return describe(static_cast<unsigned long long>(value));
}

inline std::string describe(char value)
{
    return std::string(1, value);
}

// "[a, b, c]", with string elements in double quotes.
template <class T>
std::string describe(const std::vector<T>& elements)
{
    std::string text = "[";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) text += ", ";
        if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            text += '"';
            text.append(std::string_view(elements[i]));
            text += '"';
        } else {
            text += describe(elements[i]);
        }
    }
    return text + "]";
}

// Anything else that can be streamed.
template <class T>
requires(!std::integral<T> && !std::floating_point<T> && !std::convertible_to<const T&, std::string_view> &&
         !std::same_as<T, std::filesystem::path> &&
         requires(std::ostream & stream, const T& value) { stream << value; }) std::string describe(const T& value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

} // namespace bracken
