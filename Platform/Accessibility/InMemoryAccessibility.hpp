#pragma once

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Runtime/Continuation.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <optional>
#include <string>

namespace platform {

// An element whose answers the test writes.
class InMemoryElement final : public AccessibleElement {
public:
    std::optional<pid_t> processIdentifier() const override { return pid; }
    std::string role() const override { return roleName; }
    bool isSecureTextField() const override { return secure; }
    std::optional<std::string> selectedText() const override { return selection; }
    std::optional<std::string> value() const override { return text; }
    bool isSameElement(const AccessibleElement& other) const override { return &other == this; }

    std::optional<pid_t> pid;
    std::string roleName = "text";
    bool secure = false;
    std::optional<std::string> selection;
    std::optional<std::string> text;
};

// Accessibility whose trust, focused element and applications' last focused elements the test sets.
// The bus's answers to trustAnswered() and requestTrust() come at once, or, while holdAnswers is
// set, when the test calls answerHeld(); while untrusted, they say the bus did not answer when
// busSilent is set.
class InMemoryAccessibility final : public Accessibility {
public:
    bool isProcessTrusted() override { return trusted.load(); }
    Task<AccessibilityTrust> trustAnswered() override
    {
        if (!holdAnswers.load()) {
            co_return answer();
        }
        auto hold = [this](Continuation<AccessibilityTrust> next) {
            const std::lock_guard lock(mutex_);
            held_.push_back(std::move(next));
        };
        co_return co_await withContinuation<AccessibilityTrust>(std::move(hold));
    }
    Task<AccessibilityTrust> requestTrust() override
    {
        ++trustRequests;
        auto asking = trustAnswered();
        co_return co_await std::move(asking);
    }
    // Answers every ask held so far with `trusted`, on the calling thread; returns how many of them
    // were still waiting for the answer (a cancelled one is not).
    int answerHeld()
    {
        std::vector<Continuation<AccessibilityTrust>> held;
        {
            const std::lock_guard lock(mutex_);
            held.swap(held_);
        }
        int taken = 0;
        for (const auto& next : held) {
            taken += next.resume(answer()) ? 1 : 0;
        }
        return taken;
    }
    std::shared_ptr<AccessibleElement> focusedElement() override
    {
        const std::lock_guard lock(mutex_);
        return trusted.load() ? focused_ : nullptr;
    }
    std::shared_ptr<AccessibleElement> lastFocusedElement(pid_t pid) override
    {
        const std::lock_guard lock(mutex_);
        const auto found = lastFocused_.find(pid);
        return trusted.load() && found != lastFocused_.end() ? found->second : nullptr;
    }

    EventMonitorToken observeFocusChanges(pid_t pid, std::function<void()> handler) override
    {
        if (!trusted.load()) {
            return {};
        }
        const std::lock_guard lock(observers_->mutex);
        const std::uint64_t id = observers_->nextId++;
        observers_->byId.emplace(id, std::pair(pid, std::move(handler)));
        return EventMonitorToken([observers = observers_, id] {
            const std::lock_guard lock(observers->mutex);
            observers->byId.erase(id);
        });
    }

    void setFocusedElement(std::shared_ptr<AccessibleElement> element)
    {
        const std::lock_guard lock(mutex_);
        focused_ = std::move(element);
    }
    // What lastFocusedElement(pid) answers; focusedElement() is left as it is.
    void setLastFocusedElement(pid_t pid, std::shared_ptr<AccessibleElement> element)
    {
        const std::lock_guard lock(mutex_);
        lastFocused_[pid] = std::move(element);
    }
    // Gives `element` the focus (it becomes process `pid`'s last focused element too) and announces
    // it to the observers of process `pid`, on the calling thread.
    void moveFocus(std::shared_ptr<AccessibleElement> element, pid_t pid)
    {
        setLastFocusedElement(pid, element);
        setFocusedElement(std::move(element));
        std::vector<std::function<void()>> handlers;
        {
            const std::lock_guard lock(observers_->mutex);
            for (const auto& [id, observer] : observers_->byId) {
                if (observer.first == pid) {
                    handlers.push_back(observer.second);
                }
            }
        }
        for (const auto& handler : handlers) {
            handler();
        }
    }
    std::size_t focusObservers() const
    {
        const std::lock_guard lock(observers_->mutex);
        return observers_->byId.size();
    }

    std::atomic<bool> trusted{true};
    std::atomic<bool> busSilent{false};
    std::atomic<bool> holdAnswers{false};
    std::atomic<int> trustRequests{0};

private:
    struct Observers {
        std::mutex mutex;
        std::uint64_t nextId = 0;
        std::map<std::uint64_t, std::pair<pid_t, std::function<void()>>> byId;
    };

    AccessibilityTrust answer() const
    {
        if (trusted.load()) {
            return AccessibilityTrust::trusted;
        }
        return busSilent.load() ? AccessibilityTrust::busNotAnswering : AccessibilityTrust::untrusted;
    }

    std::mutex mutex_;
    std::vector<Continuation<AccessibilityTrust>> held_;
    std::shared_ptr<AccessibleElement> focused_;
    std::map<pid_t, std::shared_ptr<AccessibleElement>> lastFocused_;
    std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
};

} // namespace platform
