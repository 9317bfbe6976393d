#pragma once

#include <any>
#include <string>

namespace platform {

// A named announcement with an optional object, as handed to observers.
struct Notification {
    std::string name;
    std::any object;

    // The object when it holds a T, else nullptr.
    template <typename T>
    const T* objectAs() const
    {
        return std::any_cast<T>(&object);
    }
};

} // namespace platform
