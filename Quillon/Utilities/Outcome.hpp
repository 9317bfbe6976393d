#pragma once

#include <exception>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace quillon {

// Either a value or the error that prevented it; for operations over several inputs that
// report one outcome per input instead of failing as a whole.
template <class T>
class Outcome {
public:
    static Outcome success(T value) { return Outcome(std::move(value)); }
    static Outcome failure(std::exception_ptr error) { return Outcome(std::move(error)); }

    bool isSuccess() const noexcept { return std::holds_alternative<T>(state_); }
    // The value; rethrows the error of a failure.
    const T& value() const
    {
        if (!isSuccess()) {
            std::rethrow_exception(std::get<std::exception_ptr>(state_));
        }
        return std::get<T>(state_);
    }
    std::exception_ptr error() const noexcept { return isSuccess() ? nullptr : std::get<std::exception_ptr>(state_); }

private:
    explicit Outcome(T value) : state_(std::move(value)) {}
    explicit Outcome(std::exception_ptr error) : state_(std::move(error)) {}

    std::variant<T, std::exception_ptr> state_;
};

// The values of the successes in order, an empty slot for each failure (its error dropped).
template <class T>
std::vector<std::optional<T>> toOptionalArrays(const std::vector<Outcome<T>>& outcomes)
{
    std::vector<std::optional<T>> values;
    values.reserve(outcomes.size());
    for (const auto& outcome : outcomes) {
        values.push_back(outcome.isSuccess() ? std::optional<T>(outcome.value()) : std::nullopt);
    }
    return values;
}

} // namespace quillon
