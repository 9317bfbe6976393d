#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// Reads environment variables through a replaceable source, so code that depends on the
// environment can be tested without touching the real process environment.
class Env {
public:
    using Lookup = std::function<std::optional<std::string>(const std::string& name)>;
    using Values = std::map<std::string, std::string>;

    explicit Env(Lookup lookup);

    // The process environment (getenv), seen through any `Override` currently installed.
    static Env process();
    // Only the given values; everything else is unset.
    static Env fromMap(Values values);

    std::optional<std::string> get(const std::string& name) const;
    // The value when it is set and not empty.
    std::optional<std::string> nonEmpty(const std::string& name) const;

    // Layers values over `process()` while alive, for tests. Overrides nest; the innermost wins.
    // A value of std::nullopt hides the variable.
    class Override {
    public:
        using Entry = std::pair<const std::string, std::optional<std::string>>;
        Override(std::initializer_list<Entry> values);
        ~Override();
        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;

    private:
        std::shared_ptr<const Lookup> previous_;
    };

private:
    explicit Env(std::shared_ptr<const Lookup> lookup) : lookup_(std::move(lookup)) {}

    std::shared_ptr<const Lookup> lookup_;
};

} // namespace platform
