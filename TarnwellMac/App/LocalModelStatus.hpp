#pragma once

#include <optional>
#include <string>

namespace tarnwell {

// The on-device speech model's state, as the speech-model settings screen shows it.
struct LocalModelStatus {
    enum class Case {
        downloading, // `fraction` is the download progress, none before the first figure
        failed,      // `message` is the failure's text
        notInstalled,
        preparing,
        ready,
    };

    Case kind = Case::notInstalled;
    std::optional<double> fraction;
    std::string message;

    static LocalModelStatus downloading(std::optional<double> fraction) { return {Case::downloading, fraction}; }
    static LocalModelStatus failed(std::string message) { return {Case::failed, {}, std::move(message)}; }
    static LocalModelStatus notInstalled() { return {Case::notInstalled}; }
    static LocalModelStatus preparing() { return {Case::preparing}; }
    static LocalModelStatus ready() { return {Case::ready}; }

    friend bool operator==(const LocalModelStatus&, const LocalModelStatus&) = default;
};

} // namespace tarnwell
