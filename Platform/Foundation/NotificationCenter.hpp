#pragma once

#include "Platform/Foundation/Notification.hpp"
#include "Platform/Runtime/Executor.hpp"

#include <any>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// Delivers named notifications to the observers registered for that name, in the order they
// were added. Thread-safe; observers may add or remove observers (themselves included) from
// inside a delivery.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    class Observation;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide default center.
    static NotificationCenter& shared();

    // The handler runs on the posting thread, inside `post`.
    [[nodiscard]] Observation addObserver(std::string name, Handler handler);
    // The handler runs on `executor`, which must outlive the observation.
    [[nodiscard]] Observation addObserver(std::string name, Executor& executor, Handler handler);

    // Observers added during the post do not receive it. An exception from a posting-thread
    // handler propagates to the caller and skips the remaining observers.
    void post(std::string name, std::any object = {});

private:
    struct Observer;
    struct Registry;

    Observation add(std::string name, Executor* executor, Handler handler);

    std::shared_ptr<Registry> registry_;
};

// Keeps an observer registered while alive. Once `remove()` (or the destructor) returns, the
// handler is not running on another thread and will not run again; from inside the handler
// itself, removal does not wait for the current call.
class NotificationCenter::Observation {
public:
    Observation() = default;
    ~Observation();
    Observation(Observation&& other) noexcept = default;
    Observation& operator=(Observation&& other) noexcept;
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;

    void remove();
    bool isActive() const { return observer_ != nullptr; }

private:
    friend class NotificationCenter;
    Observation(std::weak_ptr<Registry> registry, std::shared_ptr<Observer> observer);

    std::weak_ptr<Registry> registry_;
    std::shared_ptr<Observer> observer_;
};

} // namespace platform
