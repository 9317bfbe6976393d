#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Dates.hpp"

// Field readers and writers shared by the service's wire types. Decoding is strict in the way the
// service's bodies are specified: a required key must be present and not null, every value must
// have its JSON type (an integer field takes no fraction and no boolean, a boolean no number), and
// keys a type does not declare are ignored. Failures throw nlohmann::json::exception (out_of_range
// for a missing key, type_error for null or a wrong type, parse_error for text that is not JSON).
namespace tarnwell::WireJson {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Service and provider answers are a few kilobytes; a longer body is refused as it arrives (the
// clients' reply bound) and before it is parsed.
inline constexpr std::size_t maximumBodyBytes = 16 * 1024 * 1024;
// A failed answer's body reaches a client's own log line by its start only: this many characters.
inline constexpr std::size_t loggedBodyCharacters = 200;

// The object at the top of a body; throws parse_error for malformed text (a body longer than
// maximumBodyBytes or nested deeper than platform::JsonLimits' default included) and type_error
// when the document is not an object.
Json parseObject(std::string_view text);

const Json& required(const Json& object, std::string_view key);
// Absent for a missing key or null.
const Json* optional(const Json& object, std::string_view key);

std::string asString(const Json& value, std::string_view key);
std::int64_t asInteger(const Json& value, std::string_view key);
double asDouble(const Json& value, std::string_view key);
bool asBool(const Json& value, std::string_view key);

std::string requiredString(const Json& object, std::string_view key);
std::int64_t requiredInteger(const Json& object, std::string_view key);
double requiredDouble(const Json& object, std::string_view key);
bool requiredBool(const Json& object, std::string_view key);
std::optional<std::string> optionalString(const Json& object, std::string_view key);
// An array whose every element is a string.
std::vector<std::string> requiredStringArray(const Json& object, std::string_view key);
std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view key);
std::optional<double> optionalDouble(const Json& object, std::string_view key);

// The text of a request body. JSON has no NaN or infinity, and a library that writes them as null
// would send a value the caller never meant: a non-finite number anywhere in the body throws
// type_error naming its place ("/records/0/confidence") and nothing is encoded. Text that is not
// valid UTF-8 throws type_error as well.
std::string requestBodyText(const OrderedJson& body);

// ISO 8601 with whole seconds in UTC ("2025-03-04T05:06:07Z"), the request form of dates.
std::string dateText(platform::Dates::TimePoint time);
platform::Dates::TimePoint requiredDate(const Json& object, std::string_view key);

// Writes the key only when the value is present: absent optionals are left out, never null.
template <typename T>
void putIfPresent(OrderedJson& object, std::string_view key, const std::optional<T>& value)
{
    if (value) {
        object[std::string(key)] = *value;
    }
}

} // namespace tarnwell::WireJson
