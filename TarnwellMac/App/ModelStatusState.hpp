#pragma once

#include <optional>
#include <string>

namespace tarnwell {

// What the model panel shows.
struct ModelStatusState {
    enum class Case {
        downloading, // `fraction` is the download progress, none before the first figure
        unavailable, // `message` says why dictation cannot run
        hidden,
        downloadConsent, // asks whether to download the speech model
        preparing,       // loading the downloaded model
        ready,           // shown 2 s after a load, then hidden
    };

    Case kind = Case::hidden;
    std::optional<double> fraction;
    std::string message;
    // Of `unavailable`: only the on-device model failed, so online dictation still works.
    bool onlineStillWorks = false;

    static ModelStatusState downloading(std::optional<double> fraction) { return {Case::downloading, fraction}; }
    static ModelStatusState unavailable(std::string message) { return {Case::unavailable, {}, std::move(message)}; }
    static ModelStatusState offlineUnavailable(std::string message)
    {
        return {Case::unavailable, {}, std::move(message), true};
    }
    static ModelStatusState hidden() { return {Case::hidden}; }
    static ModelStatusState downloadConsent() { return {Case::downloadConsent}; }
    static ModelStatusState preparing() { return {Case::preparing}; }
    static ModelStatusState ready() { return {Case::ready}; }

    friend bool operator==(const ModelStatusState&, const ModelStatusState&) = default;
};

} // namespace tarnwell
