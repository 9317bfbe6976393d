#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Failures of model loading, multi-array creation and prediction, with Core ML's error codes.
class MLModelError : public std::runtime_error {
public:
    enum class Code { generic = 0, featureType = 1, io = 3, parameters = 7 };

    MLModelError(Code code, const std::string& message);

    Code code() const noexcept { return code_; }

private:
    Code code_;
};

} // namespace platform
