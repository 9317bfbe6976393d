#pragma once

#include <unistd.h> // environ

#include <algorithm>
#include <string>
#include <vector>

namespace testsupport {

// This process's environment for a child, with `added` ("NAME=value" entries) in place of the
// entries of the same name.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& added)
{
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> entries(added);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string inherited = *entry;
        const bool replaced = std::any_of(added.begin(), added.end(),
                                          [&](const std::string& a) { return nameOf(a) == nameOf(inherited); });
        if (!replaced) {
            entries.push_back(inherited);
        }
    }
    return entries;
}

} // namespace testsupport
