#pragma once

#include "Platform/Accessibility/Accessibility.hpp"

#include <atomic>
#include <memory>
#include <mutex>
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

// Accessibility whose trust and focused element the test sets.
class InMemoryAccessibility final : public Accessibility {
public:
    bool isProcessTrusted() override { return trusted.load(); }
    bool requestTrust() override
    {
        ++trustRequests;
        return trusted.load();
    }
    std::shared_ptr<AccessibleElement> focusedElement() override
    {
        const std::lock_guard lock(mutex_);
        return trusted.load() ? focused_ : nullptr;
    }

    void setFocusedElement(std::shared_ptr<AccessibleElement> element)
    {
        const std::lock_guard lock(mutex_);
        focused_ = std::move(element);
    }

    std::atomic<bool> trusted{true};
    std::atomic<int> trustRequests{0};

private:
    std::mutex mutex_;
    std::shared_ptr<AccessibleElement> focused_;
};

} // namespace platform
