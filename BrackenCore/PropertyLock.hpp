#pragma once

#include "BrackenCore/UnfairLock.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <utility>

namespace bracken {

// A value guarded by its own lock. Every read and every write is one critical section; `modify`
// reads under the lock, lets the caller change a copy with the lock released and writes the copy
// back under the lock, so two concurrent `modify` calls can lose one update: callers that update
// one holder from several threads serialise those updates themselves. A copy shares the lock and
// carries its own copy of the value. Encodes and decodes as the bare value.
template <class Value>
class PropertyLock {
public:
    PropertyLock() : PropertyLock(Value{}) {}
    explicit PropertyLock(Value wrappedValue) : lock_(std::make_shared<UnfairLock>()), value_(std::move(wrappedValue))
    {
    }

    PropertyLock(const PropertyLock& other) : lock_(other.lock_), value_(other.wrappedValue()) {}
    PropertyLock& operator=(const PropertyLock& other)
    {
        if (this != &other) setWrappedValue(other.wrappedValue());
        return *this;
    }

    Value wrappedValue() const
    {
        return lock_->withLock([this] { return value_; });
    }

    void setWrappedValue(Value value)
    {
        lock_->withLock([this, &value] { value_ = std::move(value); });
    }

    template <class Change>
    void modify(Change&& change)
    {
        Value copy = wrappedValue();
        std::forward<Change>(change)(copy);
        setWrappedValue(std::move(copy));
    }

    friend void to_json(nlohmann::json& json, const PropertyLock& holder)
    {
        holder.lock_->withLock([&] { json = holder.value_; });
    }

    friend void from_json(const nlohmann::json& json, PropertyLock& holder)
    {
        Value value = json.get<Value>(); // a decoding error leaves the holder as it was
        holder.lock_ = std::make_shared<UnfairLock>();
        holder.value_ = std::move(value);
    }

private:
    std::shared_ptr<UnfairLock> lock_;
    Value value_;
};

} // namespace bracken
