/*
 * Keeps fields in a plain vector and finds them by linear scan, with removal and lookup both
 * matching names through namesEqual, so a name's spelling is stored as given.
 */
#include "Platform/Net/HttpHeaders.hpp"

#include <algorithm>

namespace platform {

HttpHeaders::HttpHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

bool HttpHeaders::namesEqual(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    // The size test must come first: std::equal reads as many characters of b as a holds.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

void HttpHeaders::set(std::string name, std::string value)
{
    // Removal reads the name before it is moved from; a replaced field goes to the end of the
    // order.
    remove(name);
    add(std::move(name), std::move(value));
}

void HttpHeaders::add(std::string name, std::string value)
{
    fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name)
{
    std::erase_if(fields_, [&](const Field& field) { return namesEqual(field.first, name); });
}

std::optional<std::string> HttpHeaders::value(std::string_view name) const
{
    const auto found =
        std::find_if(fields_.begin(), fields_.end(), [&](const Field& field) { return namesEqual(field.first, name); });
    if (found == fields_.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool HttpHeaders::contains(std::string_view name) const
{
    // A field with an empty value still counts as present.
    return value(name).has_value();
}

} // namespace platform
