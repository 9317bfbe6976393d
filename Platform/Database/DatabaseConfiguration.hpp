#pragma once

#include "Platform/Database/Database.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform {

struct DatabaseConfiguration {
    // Run on every new connection before it is used; an error thrown here fails the opening.
    std::function<void(Database&)> prepareDatabase;
    std::size_t maximumReaderCount = 5;
    // How long a statement waits for a lock held elsewhere before failing with SQLITE_BUSY.
    std::chrono::milliseconds busyTimeout{5000};
};

} // namespace platform
