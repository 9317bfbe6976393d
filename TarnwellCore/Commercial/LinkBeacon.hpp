#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwell {

// A link token another device of the user left in the synchronised keychain, stored as JSON with
// camel-case keys.
struct LinkBeacon {
    std::optional<std::int64_t> v; // format version, not interpreted
    std::string token;             // the link secret to redeem
    std::optional<std::string> ownerLabel;
    std::optional<std::string> issuedAt; // as the placing device wrote it

    friend bool operator==(const LinkBeacon&, const LinkBeacon&) = default;
};

// Keys "v", "token", "ownerLabel", "issuedAt"; absent ones left out.
void to_json(nlohmann::ordered_json& json, const LinkBeacon& beacon);
// Throws nlohmann::json::exception without a text "token" or with a mistyped key.
void from_json(const nlohmann::json& json, LinkBeacon& beacon);

} // namespace tarnwell
