#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tarnwell {

// One row of the clean-up cascade's provider table.
struct ChatProvider {
    std::string name;        // the key for flags, extras, proxy paths and usage labels
    std::string url;         // absolute chat-completions endpoint
    std::string model;       // sent as "model"
    std::string keychainKey; // developer key's keychain account
    std::string envKey;      // environment variable that can supply the developer key
    bool supportsJSONSchema = false;
    nlohmann::ordered_json extraBodyParams = nlohmann::ordered_json::object(); // merged into the body last

    friend bool operator==(const ChatProvider&, const ChatProvider&) = default;
};

} // namespace tarnwell
