#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnwell {

// What a deletion of every record wrote beside the recordings it set aside (see
// AudioStorage::setAllAside).
struct DeletedRecordsList {
    // The ids it named; none when it named none or its list cannot be read.
    std::optional<std::vector<std::string>> records;
    // Why the entry in the list's place cannot be read as a list (a folder, a named pipe, a
    // symbolic link, a file that cannot be read or does not hold a list of ids); empty when it was
    // read, or when there is none (an earlier version's deletion, or a list that could not be
    // written).
    std::string unreadable;
};

} // namespace tarnwell
