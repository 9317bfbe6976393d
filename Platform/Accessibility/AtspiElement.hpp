#pragma once

#include "Platform/Accessibility/AccessibleElement.hpp"

typedef struct _AtspiAccessible AtspiAccessible;

namespace platform {

class AtspiWorker;

// An element of another application's tree as libatspi sees it. Every read runs on the worker
// and is bounded by libatspi's call time-out.
class AtspiElement final : public AccessibleElement {
public:
    // Takes a reference on `accessible`; made on the worker thread.
    AtspiElement(AtspiWorker& worker, AtspiAccessible* accessible);
    ~AtspiElement() override;
    AtspiElement(const AtspiElement&) = delete;
    AtspiElement& operator=(const AtspiElement&) = delete;

    std::optional<pid_t> processIdentifier() const override;
    std::string role() const override;
    bool isSecureTextField() const override;
    std::optional<std::string> selectedText() const override;
    std::optional<std::string> value() const override;
    bool isSameElement(const AccessibleElement& other) const override;

private:
    AtspiWorker& worker_;
    AtspiAccessible* accessible_;
};

} // namespace platform
