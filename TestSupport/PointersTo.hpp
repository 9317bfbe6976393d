#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The null-ended list of pointers to `strings` that exec and posix_spawn take, for as long as
// `strings` stays unchanged.
inline std::vector<char*> pointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& entry : strings) {
        pointers.push_back(entry.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace testsupport
