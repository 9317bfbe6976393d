/*
 * Translates profile rules into window classes by a linear search of the small known table;
 * forRule and matches both build on forBundleID.
 */
#include "TarnwellCore/Models/ApplicationWindowClasses.hpp"

#include "Platform/Foundation/Text.hpp"

namespace tarnwell::ApplicationWindowClasses {

std::optional<std::string_view> forBundleID(std::string_view bundleID)
{
    for (const Mapping& mapping : known) {
        if (mapping.bundleID == bundleID) {
            return mapping.windowClass;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> forRule(std::string_view rule)
{
    if (const auto mapped = forBundleID(rule)) {
        return mapped;
    }
    // "Slack" has no dot and is returned as written, while an unmapped "com.example.app" gives
    // none.
    if (!rule.empty() && rule.find('.') == std::string_view::npos) {
        return rule;
    }
    return std::nullopt;
}

bool matches(std::string_view rule, std::string_view windowClass)
{
    if (rule == windowClass) {
        return true;
    }
    const auto mapped = forBundleID(rule);
    // The rule "com.hnc.Discord" maps to "discord" and so also matches a window class reported as
    // "Discord".
    return mapped && platform::Text::equalsIgnoringCase(*mapped, windowClass);
}

} // namespace tarnwell::ApplicationWindowClasses
