#pragma once

#include <stdexcept>
#include <string>

namespace tarnwell {

// The local clean-up engine's errors.
class QwenError : public std::runtime_error {
public:
    enum class Case { failedToLoad, modelNotLoaded, failedToCreateContext, decodeFailed };

    static QwenError failedToLoad(const std::string& path);
    static QwenError modelNotLoaded();
    static QwenError failedToCreateContext();
    static QwenError decodeFailed();

    Case errorCase() const noexcept { return case_; }
    // "Failed to load: <path>", "Qwen model not loaded", "Failed to create context" or "Decode failed".
    std::string errorDescription() const { return what(); }

private:
    QwenError(Case errorCase, const std::string& description);

    Case case_;
};

} // namespace tarnwell
