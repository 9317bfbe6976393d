#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace platform {

// One observable field of a view model. Confined to the thread that owns the view model (the
// main executor in the application): reads, writes and subscriber calls all happen there, so a
// view never sees a value change between two reads of one update.
template <class T>
class Published {
public:
    using Observer = std::function<void(const T&)>;

    // Keeps a subscriber registered while alive; dropping it (or the field) ends the subscription.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept
        {
            cancel();
            observers_ = std::move(other.observers_);
            key_ = other.key_;
            return *this;
        }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { cancel(); }

        void cancel()
        {
            if (auto observers = observers_.lock()) {
                observers->erase(key_);
            }
            observers_.reset();
        }

    private:
        friend class Published;
        Subscription(std::weak_ptr<std::map<std::uint64_t, Observer>> observers, std::uint64_t key)
            : observers_(std::move(observers)), key_(key)
        {
        }
        std::weak_ptr<std::map<std::uint64_t, Observer>> observers_;
        std::uint64_t key_ = 0;
    };

    explicit Published(T initial = T{}) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const noexcept { return value_; }
    operator const T&() const noexcept { return value_; }

    // Stores the value and tells every subscriber, in subscription order, even when it equals the
    // old one (a view re-reads; a repeated state is not an error). A subscriber added or removed
    // during the calls takes effect from the next write.
    void set(T value)
    {
        value_ = std::move(value);
        const auto snapshot = *observers_;
        for (const auto& [key, observer] : snapshot) {
            observer(value_);
        }
    }
    Published& operator=(T value)
    {
        set(std::move(value));
        return *this;
    }

    // The observer is called on every later write, not with the current value.
    [[nodiscard]] Subscription subscribe(Observer observer)
    {
        const std::uint64_t key = nextKey_++;
        observers_->emplace(key, std::move(observer));
        return Subscription(observers_, key);
    }

private:
    T value_;
    std::shared_ptr<std::map<std::uint64_t, Observer>> observers_ =
        std::make_shared<std::map<std::uint64_t, Observer>>();
    std::uint64_t nextKey_ = 0;
};

} // namespace platform
