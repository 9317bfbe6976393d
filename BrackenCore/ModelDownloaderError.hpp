#pragma once

#include <stdexcept>
#include <string>

namespace bracken {

// The model downloader's one failure: the model could not be had. The description is the message.
class ModelDownloaderError : public std::runtime_error {
public:
    enum class Case { modelUnavailable };

    static ModelDownloaderError modelUnavailable(const std::string& message)
    {
        return ModelDownloaderError(Case::modelUnavailable, message);
    }

    Case errorCase() const noexcept { return case_; }
    std::string localizedDescription() const { return what(); }

private:
    ModelDownloaderError(Case errorCase, const std::string& message) : std::runtime_error(message), case_(errorCase) {}

    Case case_;
};

} // namespace bracken
