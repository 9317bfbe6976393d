#pragma once

#include <string>

namespace tarnwell {

// Where a model download stands. ensureDownloaded answers only done or failed; the other cases
// are for a caller that shows progress.
struct ModelDownloadState {
    enum class Case { idle, downloading, verifying, done, failed, waitingForConnectivity };

    Case kind = Case::idle;
    double progress = 0; // downloading: the fraction done, 0 to 1
    std::string failure; // failed: the last failure's text

    static ModelDownloadState idle() { return {}; }
    static ModelDownloadState downloading(double progress) { return {.kind = Case::downloading, .progress = progress}; }
    static ModelDownloadState verifying() { return {.kind = Case::verifying}; }
    static ModelDownloadState done() { return {.kind = Case::done}; }
    static ModelDownloadState failed(std::string failure)
    {
        return {.kind = Case::failed, .failure = std::move(failure)};
    }
    static ModelDownloadState waitingForConnectivity() { return {.kind = Case::waitingForConnectivity}; }

    friend bool operator==(const ModelDownloadState&, const ModelDownloadState&) = default;
};

} // namespace tarnwell
