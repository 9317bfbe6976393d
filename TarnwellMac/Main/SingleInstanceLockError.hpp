#pragma once

#include <stdexcept>
#include <string>

namespace tarnwell {

// The single-instance lock's place holds an entry that is not a lock file and cannot be replaced by
// one: the start stops, saying why, since a second copy could run over the same data.
class SingleInstanceLockError : public std::runtime_error {
public:
    explicit SingleInstanceLockError(const std::string& why) : std::runtime_error(why) {}
};

} // namespace tarnwell
