#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Environment variables changed for a scope. A test program runs every test in one process, and a
// variable a test leaves behind (a bus, a display, a home folder it has since removed) is what the
// next test's libraries and children would use.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    // Each changed variable gets back the value it had before its first change here, or goes when
    // it had none.
    ~ScopedEnvironment()
    {
        for (auto entry = saved_.rbegin(); entry != saved_.rend(); ++entry) {
            entry->second ? ::setenv(entry->first.c_str(), entry->second->c_str(), 1) : ::unsetenv(entry->first.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value)
    {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name)
    {
        remember(name);
        ::unsetenv(name.c_str());
    }
    // "NAME=value", as a child's environment lists it.
    void set(const std::string& entry)
    {
        const auto equals = entry.find('=');
        set(entry.substr(0, equals), equals == std::string::npos ? std::string() : entry.substr(equals + 1));
    }

private:
    void remember(const std::string& name)
    {
        for (const auto& entry : saved_) {
            if (entry.first == name) {
                return;
            }
        }
        const char* value = std::getenv(name.c_str());
        saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace testsupport
