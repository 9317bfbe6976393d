/*
 * Stores how async work ended, with one form for values and one for void. A setter records the
 * end, and take() or read() then hands over the value or rethrows the stored exception.
 */
#pragma once

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform::detail {

// The end of a piece of async work: nothing yet, a value, or an exception.
template <class T>
class Outcome {
public:
    template <class U>
    void setValue(U&& value)
    {
        state_.template emplace<1>(std::forward<U>(value));
    }
    void setException(std::exception_ptr error) noexcept { state_.template emplace<2>(std::move(error)); }
    bool isReady() const noexcept { return state_.index() != 0; }
    std::exception_ptr failure() const noexcept { return state_.index() == 2 ? std::get<2>(state_) : nullptr; }

    T take()
    {
        rethrowIfFailed();
        // Needs a stored value: std::get throws std::bad_variant_access when nothing is set. The
        // index stays 1 after the move, so isReady() remains true.
        return std::move(std::get<1>(state_));
    }
    // Copies when T can be copied, so several awaiters may read one result; moves otherwise.
    T read()
    {
        rethrowIfFailed();
        if constexpr (std::is_copy_constructible_v<T>) {
            return std::get<1>(state_);
        } else {
            // A move-only value can be read once; later reads find it moved from.
            return std::move(std::get<1>(state_));
        }
    }

private:
    void rethrowIfFailed() const
    {
        if (state_.index() == 2) {
            std::rethrow_exception(std::get<2>(state_));
        }
    }

    // Reached by index and not by type, so T may itself be std::exception_ptr.
    std::variant<std::monostate, T, std::exception_ptr> state_;
};

template <>
class Outcome<void> {
public:
    void setValue() noexcept { ready_ = true; }
    void setException(std::exception_ptr error) noexcept
    {
        error_ = std::move(error);
        ready_ = true;
    }
    bool isReady() const noexcept { return ready_; }
    std::exception_ptr failure() const noexcept { return error_; }
    // Returns normally when nothing is set yet, so callers check isReady() first.
    void take() const
    {
        if (error_) {
            std::rethrow_exception(error_);
        }
    }
    void read() const { take(); }

private:
    std::exception_ptr error_;
    bool ready_ = false;
};

} // namespace platform::detail
