/*
 * An exception that pairs its what() text with a case value given at construction; equality
 * compares the case and ignores the text.
 */
#pragma once

#include <stdexcept>

namespace bracken {

class MLMultiArrayCreationError : public std::runtime_error {
public:
    enum class Case { pixelBufferFailed };

    explicit MLMultiArrayCreationError(Case errorCase);

    Case errorCase() const noexcept { return case_; }
    friend bool operator==(const MLMultiArrayCreationError& a, const MLMultiArrayCreationError& b) noexcept
    {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

} // namespace bracken
