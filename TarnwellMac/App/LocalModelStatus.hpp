#pragma once

#include <optional>
#include <string>

namespace tarnwell {

// The on-device speech model's state, as the speech-model settings screen shows it.
struct LocalModelStatus {
    enum class Case {
        downloading, // `fraction` is the download progress, none before the first figure
        failed,      // `message` is the failure's text, `failure` its kind
        notInstalled,
        preparing,
        ready,
    };

    // Of a failed load: the model never arrived, its files are on disk but did not load, or
    // some of its files are damaged (it must be fetched again).
    enum class Failure {
        download,
        load,
        damaged,
    };

    Case kind = Case::notInstalled;
    std::optional<double> fraction;
    std::string message;
    Failure failure = Failure::load;

    static LocalModelStatus downloading(std::optional<double> fraction) { return {Case::downloading, fraction}; }
    static LocalModelStatus downloadFailed(std::string message)
    {
        return {Case::failed, {}, std::move(message), Failure::download};
    }
    static LocalModelStatus loadFailed(std::string message)
    {
        return {Case::failed, {}, std::move(message), Failure::load};
    }
    static LocalModelStatus damaged(std::string message)
    {
        return {Case::failed, {}, std::move(message), Failure::damaged};
    }
    static LocalModelStatus notInstalled() { return {Case::notInstalled}; }
    static LocalModelStatus preparing() { return {Case::preparing}; }
    static LocalModelStatus ready() { return {Case::ready}; }

    friend bool operator==(const LocalModelStatus&, const LocalModelStatus&) = default;
};

} // namespace tarnwell
