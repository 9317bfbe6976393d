#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace toolstest {

// The program and its environment as execve takes them, made before the fork: the child of a
// traced run only calls ptrace and execve. `extraEnvironment` comes after this process's own.
class TracedCommand {
public:
    explicit TracedCommand(std::vector<std::string> arguments, const std::vector<std::string>& extraEnvironment = {})
        : arguments_(std::move(arguments))
    {
        for (auto& argument : arguments_) argv_.push_back(argument.data());
        argv_.push_back(nullptr);
        // LeakSanitizer stops the threads of a process it checks with ptrace, which a traced
        // process cannot allow.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!std::string_view(*entry).starts_with("ASAN_OPTIONS=")) environment_.emplace_back(*entry);
        }
        const char* asan = std::getenv("ASAN_OPTIONS");
        environment_.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
        environment_.insert(environment_.end(), extraEnvironment.begin(), extraEnvironment.end());
        for (auto& entry : environment_) envp_.push_back(entry.data());
        envp_.push_back(nullptr);
    }

    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return envp_.data(); }

private:
    std::vector<std::string> arguments_;
    std::vector<std::string> environment_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

} // namespace toolstest
