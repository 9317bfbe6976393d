/*
 * Turns JSON text into checked C++ values, and request objects back into text. Decoding starts at
 * parseObject, which applies the limits before it parses; the typed readers then find a key
 * through required() or optional() and pass the value to the converter that checks its JSON type.
 * Refused input surfaces as the JSON library's own exceptions, so a caller needs one catch for all
 * of these cases. Encoding goes through requestBodyText, which searches the whole tree for
 * non-finite numbers before it writes anything.
 */
#include "TarnwellCore/Sync/WireJson.hpp"

#include "Platform/Foundation/BoundedJson.hpp"
#include "Platform/Foundation/JsonError.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace tarnwell::WireJson {
namespace {

// The message names the key, the expectation and the actual type, as in "tier" must be a string,
// not number. Being noreturn lets asInteger end in this call without a return value.
[[noreturn]] void wrongType(const Json& value, std::string_view key, std::string_view expected)
{
    throw Json::type_error::create(302,
                                   "\"" + std::string(key) + "\" must be " + std::string(expected) + ", not " +
                                       std::string(value.type_name()),
                                   &value);
}

struct NonFinite {
    std::string place; // JSON pointer
    double value;
};

// Escapes a key for use in a JSON pointer, so that a slash inside it does not look like another
// level: "a/b" becomes "a~1b". Working on one character at a time keeps the tilde of an inserted
// "~1" from being escaped again.
std::string pointerToken(const std::string& key)
{
    std::string token;
    for (const char c : key) {
        token += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
    }
    return token;
}

// The first non-finite number below `value`, when there is one.
std::optional<NonFinite> firstNonFinite(const OrderedJson& value, const std::string& place)
{
    if (value.is_number_float()) {
        const double number = value.get<double>();
        return std::isfinite(number) ? std::nullopt : std::optional(NonFinite{place, number});
    }
    // The search goes depth first: an element adds its index to the place and a member its escaped
    // key, and the first hit ends it.
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto found = firstNonFinite(value[i], place + "/" + std::to_string(i))) {
                return found;
            }
        }
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (auto found = firstNonFinite(member, place + "/" + pointerToken(key))) {
                return found;
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::string requestBodyText(const OrderedJson& body)
{
    if (const auto found = firstNonFinite(body, "")) {
        // NaN has to be tested first: it compares false with 0 and would otherwise be named
        // "-infinity".
        const char* name = std::isnan(found->value) ? "NaN" : found->value > 0 ? "infinity" : "-infinity";
        throw Json::type_error::create(
            302, std::string("request body holds ") + name + " at \"" + found->place + "\"; JSON has no such number",
            static_cast<const Json*>(nullptr));
    }
    return body.dump();
}

namespace {

constexpr platform::JsonLimits kBodyLimits{.maximumBytes = maximumBodyBytes};

} // namespace

Json parseObject(std::string_view text)
{
    // A breached limit is rethrown as a parse_error, so that callers such as PromptPayload::of,
    // which catch only the JSON library's exceptions, handle it like malformed text.
    try {
        platform::checkJsonLimits(text, kBodyLimits);
    } catch (const platform::JsonError& error) {
        throw Json::parse_error::create(101, 0, error.what(), static_cast<const Json*>(nullptr));
    }
    Json document = Json::parse(text);
    if (!document.is_object()) {
        wrongType(document, "body", "an object");
    }
    return document;
}

const Json& required(const Json& object, std::string_view key)
{
    // find() on a value that is not an object just returns end(), so without this test a wrong
    // container would be reported as a missing key.
    if (!object.is_object()) {
        wrongType(object, key, "inside an object");
    }
    const auto found = object.find(key);
    if (found == object.end()) {
        throw Json::out_of_range::create(403, "key \"" + std::string(key) + "\" not found", &object);
    }
    // The reference points into the caller's object and must not outlive it. A null value is
    // returned too; the converters then refuse it.
    return *found;
}

const Json* optional(const Json& object, std::string_view key)
{
    // Without this test a wrong container would pass for an absent key and go unnoticed.
    if (!object.is_object()) {
        wrongType(object, key, "inside an object");
    }
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

std::string asString(const Json& value, std::string_view key)
{
    if (!value.is_string()) {
        wrongType(value, key, "a string");
    }
    return value.get<std::string>();
}

std::int64_t asInteger(const Json& value, std::string_view key)
{
    // Unsigned values are tested first because is_number_integer() is true for them as well.
    // 9223372036854775808, one above the signed maximum, is refused here instead of wrapping to a
    // negative number.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            wrongType(value, key, "a 64-bit signed integer");
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        // JSON has one number type: 3.0 is the integer 3, 3.5 is not an integer.
        const double number = value.get<double>();
        // The upper bound is exclusive because the largest int64 has no exact double; the next one
        // up is 2^63, which does not fit. Infinity equals its own truncation but fails the range,
        // and NaN fails the first comparison, so neither reaches the cast.
        if (std::trunc(number) == number && number >= -9223372036854775808.0 && number < 9223372036854775808.0) {
            return static_cast<std::int64_t>(number);
        }
    }
    wrongType(value, key, "an integer");
}

// Integers are accepted too: 3 is read as 3.0.
double asDouble(const Json& value, std::string_view key)
{
    if (!value.is_number()) {
        wrongType(value, key, "a number");
    }
    return value.get<double>();
}

bool asBool(const Json& value, std::string_view key)
{
    if (!value.is_boolean()) {
        wrongType(value, key, "a boolean");
    }
    return value.get<bool>();
}

std::string requiredString(const Json& object, std::string_view key)
{
    return asString(required(object, key), key);
}

std::int64_t requiredInteger(const Json& object, std::string_view key)
{
    return asInteger(required(object, key), key);
}

double requiredDouble(const Json& object, std::string_view key)
{
    return asDouble(required(object, key), key);
}

bool requiredBool(const Json& object, std::string_view key)
{
    return asBool(required(object, key), key);
}

// Only a missing key or null gives nullopt; a present value of another type still throws.
std::optional<std::string> optionalString(const Json& object, std::string_view key)
{
    const Json* value = optional(object, key);
    return value ? std::optional(asString(*value, key)) : std::nullopt;
}

std::vector<std::string> requiredStringArray(const Json& object, std::string_view key)
{
    const Json& list = required(object, key);
    if (!list.is_array()) {
        wrongType(list, key, "an array");
    }
    std::vector<std::string> values;
    // Elements are checked under the array's key, so one wrong element refuses the whole list. An
    // empty array gives an empty vector.
    for (const auto& value : list) {
        values.push_back(asString(value, key));
    }
    return values;
}

std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view key)
{
    const Json* value = optional(object, key);
    return value ? std::optional(asInteger(*value, key)) : std::nullopt;
}

std::optional<double> optionalDouble(const Json& object, std::string_view key)
{
    const Json* value = optional(object, key);
    return value ? std::optional(asDouble(*value, key)) : std::nullopt;
}

std::string dateText(platform::Dates::TimePoint time)
{
    return platform::Dates::iso8601(time);
}

platform::Dates::TimePoint requiredDate(const Json& object, std::string_view key)
{
    const Json& value = required(object, key);
    const auto date = platform::Dates::parseISO8601(asString(value, key));
    // Text that is not a date raises the same type_error as a value that is not a string.
    if (!date) {
        wrongType(value, key, "an ISO 8601 date");
    }
    return *date;
}

} // namespace tarnwell::WireJson
