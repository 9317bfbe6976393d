/*
 * Keeps observers in lists by name and delivers a posted notification to a copy of the matching
 * list. The registry mutex guards the lists and is released before handlers run, so a handler can
 * add, remove or post. Each observer has a mutex of its own that tracks which threads are inside
 * it, and removal uses this to wait for them. Observations hold the registry weakly and so may
 * outlive the center.
 */
#include "Platform/Foundation/NotificationCenter.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

struct NotificationCenter::Observer {
    Observer(Executor* executor, Handler handler) : executor(executor), handler(std::move(handler)) {}

    // Null means the handler runs on the posting thread.
    Executor* const executor;
    const Handler handler;

    std::mutex mutex;
    std::condition_variable idle;
    bool active = true;
    // Threads currently calling into this observer (its handler or its executor's post).
    std::vector<std::thread::id> busy;

    // Runs `work` unless the observer was removed; removal waits until it has returned.
    template <typename Work>
    void whileActive(Work&& work)
    {
        const auto self = std::this_thread::get_id();
        {
            const std::lock_guard lock(mutex);
            if (!active) {
                return;
            }
            // A thread is listed once per nested call, so a handler that posts its own
            // notification again appears twice.
            busy.push_back(self);
        }
        // Leaves through a destructor so that an exception from the work still takes the thread
        // off the list; otherwise a later removal would wait forever. It erases one entry, which
        // keeps those of outer calls on the same thread.
        struct Leave {
            Observer& observer;
            std::thread::id self;
            ~Leave()
            {
                const std::lock_guard lock(observer.mutex);
                observer.busy.erase(std::find(observer.busy.begin(), observer.busy.end(), self));
                observer.idle.notify_all();
            }
        } leave{*this, self};
        work();
    }

    void deactivate()
    {
        const auto self = std::this_thread::get_id();
        std::unique_lock lock(mutex);
        active = false;
        // Entries of the calling thread are ignored, since waiting for its own handler would never
        // end. With busy holding A, A and B, a call from A waits until B has left. The caller must
        // not hold a lock that the running handler needs.
        idle.wait(lock, [&] { return std::all_of(busy.begin(), busy.end(), [&](auto id) { return id == self; }); });
    }

    void deliver(const std::shared_ptr<Observer>& keepAlive, const std::shared_ptr<const Notification>& notification)
    {
        if (executor == nullptr) {
            whileActive([&] { handler(*notification); });
            return;
        }
        // Activity is checked twice: here, so that the executor is not used once removal has
        // returned, and again when the queued task runs, because removal may come in between. The
        // task holds the observer and the notification, so both live until it has run.
        whileActive([&] {
            executor->post(
                [keepAlive, notification] { keepAlive->whileActive([&] { keepAlive->handler(*notification); }); });
        });
    }
};

struct NotificationCenter::Registry {
    std::mutex mutex;
    std::map<std::string, std::vector<std::shared_ptr<Observer>>, std::less<>> observers;

    void erase(const Observer* observer)
    {
        const std::lock_guard lock(mutex);
        for (auto it = observers.begin(); it != observers.end(); ++it) {
            auto& list = it->second;
            const auto found =
                std::find_if(list.begin(), list.end(), [&](const auto& o) { return o.get() == observer; });
            if (found != list.end()) {
                list.erase(found);
                if (list.empty()) {
                    // Drops the name with its last observer. This invalidates the iterator, so the
                    // loop must return here; an observer is in one list only.
                    observers.erase(it);
                }
                return;
            }
        }
    }
};

NotificationCenter::NotificationCenter() : registry_(std::make_shared<Registry>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::shared()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::Observation NotificationCenter::addObserver(std::string name, Handler handler)
{
    return add(std::move(name), nullptr, std::move(handler));
}

NotificationCenter::Observation NotificationCenter::addObserver(std::string name, Executor& executor, Handler handler)
{
    return add(std::move(name), &executor, std::move(handler));
}

NotificationCenter::Observation NotificationCenter::add(std::string name, Executor* executor, Handler handler)
{
    auto observer = std::make_shared<Observer>(executor, std::move(handler));
    {
        const std::lock_guard lock(registry_->mutex);
        registry_->observers[std::move(name)].push_back(observer);
    }
    return Observation(registry_, std::move(observer));
}

void NotificationCenter::post(std::string name, std::any object)
{
    std::vector<std::shared_ptr<Observer>> receivers;
    {
        const std::lock_guard lock(registry_->mutex);
        const auto found = registry_->observers.find(name);
        if (found == registry_->observers.end()) {
            return;
        }
        // Copying the shared pointers keeps the receivers alive after the lock is released, even
        // if they are removed meanwhile; those are then skipped by their active flag.
        receivers = found->second;
    }
    // The name is moved only now, after the lookup that needed it. All receivers share this one
    // constant notification.
    const auto notification = std::make_shared<const Notification>(Notification{std::move(name), std::move(object)});
    for (const auto& observer : receivers) {
        observer->deliver(observer, notification);
    }
}

NotificationCenter::Observation::Observation(std::weak_ptr<Registry> registry, std::shared_ptr<Observer> observer)
    : registry_(std::move(registry)), observer_(std::move(observer))
{
}

NotificationCenter::Observation::~Observation()
{
    remove();
}

NotificationCenter::Observation& NotificationCenter::Observation::operator=(Observation&& other) noexcept
{
    if (this != &other) {
        // The old observer is removed first, which may wait for its handler on another thread.
        remove();
        registry_ = std::move(other.registry_);
        observer_ = std::move(other.observer_);
    }
    return *this;
}

void NotificationCenter::Observation::remove()
{
    if (!observer_) {
        return;
    }
    // Clearing the member first makes a repeated or nested call do nothing, while the local
    // pointer keeps the observer alive to the end.
    const auto observer = std::exchange(observer_, nullptr);
    // Deactivation comes before the erase because a post may already have copied the list, where
    // erasing has no effect. It also happens when the center is gone.
    observer->deactivate();
    if (const auto registry = registry_.lock()) {
        registry->erase(observer.get());
    }
    registry_.reset();
}

} // namespace platform
