#pragma once

#include "Platform/Database/Database.hpp"

#include <functional>
#include <optional>
#include <type_traits>

namespace platform {

// A read-only handle on a database: each read runs in one read transaction that sees a single
// committed state.
class DatabaseReader {
public:
    virtual ~DatabaseReader() = default;

    // Runs `body(Database&)` in a read transaction on the calling thread and returns its result.
    template <class Body>
    auto read(Body&& body) const -> std::invoke_result_t<Body&, Database&>
    {
        using Result = std::invoke_result_t<Body&, Database&>;
        if constexpr (std::is_void_v<Result>) {
            readTransaction([&](Database& database) { body(database); });
        } else {
            std::optional<Result> result;
            readTransaction([&](Database& database) { result.emplace(body(database)); });
            return std::move(*result);
        }
    }

protected:
    virtual void readTransaction(const std::function<void(Database&)>& body) const = 0;
};

} // namespace platform
