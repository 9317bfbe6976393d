#include "Platform/Foundation/Env.hpp"

#include <cstdlib>
#include <mutex>
#include <utility>

namespace platform {
namespace {

std::optional<std::string> readProcessVariable(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

struct ProcessLookup {
    std::mutex mutex;
    std::shared_ptr<const Env::Lookup> current = std::make_shared<const Env::Lookup>(readProcessVariable);
};

ProcessLookup& processLookup()
{
    static ProcessLookup instance;
    return instance;
}

} // namespace

Env::Env(Lookup lookup) : lookup_(std::make_shared<const Lookup>(std::move(lookup))) {}

Env Env::process()
{
    auto& shared = processLookup();
    const std::lock_guard lock(shared.mutex);
    return Env(shared.current);
}

Env Env::fromMap(Values values)
{
    return Env([values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        const auto found = values.find(name);
        if (found == values.end()) {
            return std::nullopt;
        }
        return found->second;
    });
}

std::optional<std::string> Env::get(const std::string& name) const
{
    if (!*lookup_) {
        return std::nullopt;
    }
    return (*lookup_)(name);
}

std::optional<std::string> Env::nonEmpty(const std::string& name) const
{
    auto value = get(name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

Env::Override::Override(std::initializer_list<Entry> entries)
{
    std::map<std::string, std::optional<std::string>> values(entries);
    auto& shared = processLookup();
    const std::lock_guard lock(shared.mutex);
    previous_ = shared.current;
    shared.current = std::make_shared<const Lookup>(
        [values = std::move(values), below = previous_](const std::string& name) -> std::optional<std::string> {
            const auto found = values.find(name);
            if (found != values.end()) {
                return found->second;
            }
            return (*below)(name);
        });
}

Env::Override::~Override()
{
    auto& shared = processLookup();
    const std::lock_guard lock(shared.mutex);
    shared.current = previous_;
}

} // namespace platform
