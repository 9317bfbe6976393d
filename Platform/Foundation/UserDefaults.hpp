#pragma once

#include "Platform/Foundation/Env.hpp"

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Persistent settings of one domain, kept as a JSON object in `<folder>/<domain>.json` and
// rewritten atomically after every change. Absent keys read as false, 0 or 0.0 (and as
// std::nullopt for texts, lists and maps); values of another kind are converted where that is
// meaningful (a number read as a bool, "YES" read as true, ...). A file that cannot be parsed
// (also one longer than maximumFileBytes or nested deeper than JsonLimits' default) is logged,
// kept aside as `<file>.corrupt` (`.corrupt-2`, `.corrupt-3`, ... when earlier copies are there)
// and read as empty. Thread-safe.
class UserDefaults {
public:
    // Settings are a few kilobytes; a longer file is read as corrupt.
    static constexpr std::size_t maximumFileBytes = 4 * 1024 * 1024;

    using StringArray = std::vector<std::string>;
    using IntegerMap = std::map<std::string, std::int64_t>;

    // A private instance over `folder/<domain>.json`, read at once. Prefer the shared instances,
    // which keep every user of a domain in one process coherent.
    UserDefaults(std::filesystem::path folder, std::string domain);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The standard domain: "standard.json" in defaultFolder().
    static UserDefaults& standard();
    // The shared instance of a named suite ("com.kestrane.commercial"), or nullptr when the name
    // cannot be a suite (see isValidSuiteName).
    static std::shared_ptr<UserDefaults> suite(std::string_view name);
    static std::shared_ptr<UserDefaults> suite(std::string_view name, const std::filesystem::path& folder);
    // $XDG_CONFIG_HOME/kestrane (default ~/.config/kestrane).
    static std::filesystem::path defaultFolder(const Env& env = Env::process());
    // Not empty, not "standard" or "NSGlobalDomain", no '/' or NUL, not starting with '.'.
    static bool isValidSuiteName(std::string_view name);

    // Whether any value is stored under `key`.
    bool contains(std::string_view key) const;
    bool boolValue(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    double doubleValue(std::string_view key) const;
    // A text, or a number as text.
    std::optional<std::string> string(std::string_view key) const;
    // Only when every element is a text.
    std::optional<StringArray> stringArray(std::string_view key) const;
    // Only when every value is a number.
    std::optional<IntegerMap> integerMap(std::string_view key) const;

    void set(std::string_view key, bool value);
    void set(std::string_view key, std::int64_t value);
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, std::int64_t>) void set(std::string_view key, T value)
    {
        set(key, checkedInteger(value));
    }
    // Throws std::invalid_argument for NaN and infinities, which JSON cannot hold.
    void set(std::string_view key, double value);
    void set(std::string_view key, std::string_view value);
    void set(std::string_view key, const std::string& value) { set(key, std::string_view(value)); }
    void set(std::string_view key, const char* value) { set(key, std::string_view(value)); }
    void set(std::string_view key, const StringArray& value);
    void set(std::string_view key, const IntegerMap& value);

    void remove(std::string_view key);
    // Forgets every key of the domain and deletes its file.
    void removePersistentDomain();

    const std::string& domain() const { return domain_; }
    const std::filesystem::path& file() const { return file_; }

private:
    template <std::integral T>
    static std::int64_t checkedInteger(T value)
    {
        if constexpr (std::unsigned_integral<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (value > static_cast<T>(INT64_MAX)) {
                throw std::out_of_range("user defaults integer out of range");
            }
        }
        return static_cast<std::int64_t>(value);
    }

    std::optional<nlohmann::json> value(std::string_view key) const;
    void store(std::string_view key, nlohmann::json value);
    void load();
    // Writes the state as of `generation` unless a newer state was written already.
    void persist(std::uint64_t generation, std::optional<std::string> contents);

    const std::filesystem::path folder_;
    const std::string domain_;
    const std::filesystem::path file_;

    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    std::uint64_t generation_ = 0;
    // False when an existing file could not be read or kept aside: writing would destroy it.
    bool writable_ = true;

    std::mutex writeMutex_;
    std::uint64_t writtenGeneration_ = 0;
};

} // namespace platform
