#pragma once

#include "Platform/Database/DatabaseValue.hpp"
#include "Platform/Foundation/Dates.hpp"

#include <optional>

namespace platform {

// Dates are stored as UTC text "yyyy-MM-dd HH:mm:ss.SSS": finer parts are dropped, and text order
// equals time order, so date columns compare with date arguments as text at millisecond precision.
template <>
struct DatabaseValueConvertible<Dates::TimePoint> {
    static DatabaseValue databaseValue(Dates::TimePoint value) { return DatabaseValue(Dates::storageText(value)); }
    // Also reads the form without milliseconds, as SQLite's own CURRENT_TIMESTAMP writes it.
    static std::optional<Dates::TimePoint> fromDatabaseValue(const DatabaseValue& value)
    {
        const auto* text = value.text();
        if (!text) {
            return std::nullopt;
        }
        if (auto date = Dates::fromStorageText(*text)) {
            return date;
        }
        return Dates::fromDateTimeText(*text, 0);
    }
};

} // namespace platform
