#pragma once

#include "Platform/Database/DatabaseValue.hpp"

#include <string>
#include <utility>
#include <vector>

namespace platform {

// The columns a record writes, by name, in the record's own order.
class PersistenceContainer {
public:
    using Column = std::pair<std::string, DatabaseValue>;

    void set(std::string column, DatabaseValue value) { columns_.emplace_back(std::move(column), std::move(value)); }
    const std::vector<Column>& columns() const noexcept { return columns_; }

private:
    std::vector<Column> columns_;
};

} // namespace platform
