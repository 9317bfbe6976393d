#pragma once

#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

typedef struct _AtspiAccessible AtspiAccessible;

namespace platform {

// The accessibility tree as libatspi shows it, in the shape FocusFinder walks. Worker thread only.
class AtspiTree {
public:
    // One element, holding a reference on it.
    using Node = std::shared_ptr<AtspiAccessible>;

    // A node holding a new reference on `accessible`.
    static Node retain(AtspiAccessible* accessible);

    // The desktop's applications; none when the desktop cannot be read.
    std::vector<Node> applications();
    // Asked of the bus daemon, never of the application; none when the element is gone.
    std::optional<pid_t> processOf(const Node& element);
    // The children that can be read.
    std::vector<Node> children(const Node& element);
    // A state that cannot be read counts as absent.
    bool isActive(const Node& element);
    bool isFocused(const Node& element);
    bool isShowing(const Node& element);
};

} // namespace platform
