/*
 * Keeps settings as one JSON object in memory and mirrors it to a file per domain. Reads copy a
 * value under mutex_ and convert it leniently to the type asked for. Each change updates the
 * object and takes a numbered snapshot under mutex_, then persist writes it under writeMutex_, so
 * readers do not wait for the disk. The constructor loads the file first and decides whether
 * saving is allowed at all, so that contents that could not be read are not overwritten. standard
 * and suite hand out one shared instance per file.
 */
#include "Platform/Foundation/UserDefaults.hpp"

#include "Platform/Foundation/AtomicFile.hpp"
#include "Platform/Foundation/BoundedJson.hpp"
#include "Platform/Foundation/JsonError.hpp"
#include "Platform/Foundation/KeepAside.hpp"
#include "Platform/Foundation/Logger.hpp"
#include "Platform/Foundation/Paths.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

namespace platform {
namespace {

using json = nlohmann::json;

const Logger& log()
{
    static const Logger logger("com.tarnwell.core", "defaults");
    return logger;
}

// Cuts the fraction off and pins values out of range to the nearest limit, because casting such a
// double to an integer is undefined. The upper literal rounds to 2^63, one more than the largest
// int64, hence >= in that test. NaN gives 0.
std::int64_t clampToInteger(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 9223372036854775807.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value <= -9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> numberAsInteger(const json& value)
{
    // Unsigned values must be tested first: the JSON library also counts them as integers, and one
    // above the int64 maximum would come out wrong from the signed branch.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        return unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        return clampToInteger(value.get<double>());
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    return std::nullopt;
}

std::string_view trimmedStart(std::string_view text)
{
    // isspace is undefined for negative values, which a plain char holds for non-ASCII bytes,
    // hence the cast.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    return text;
}

// Texts read as numbers the way the platform's own conversions do: the leading number, else 0.
std::int64_t textAsInteger(std::string_view text)
{
    text = trimmedStart(text);
    // from_chars accepts neither leading white space nor a plus sign, so both are removed first. "
    // +42px" gives 42, and "abc" gives 0.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    std::int64_t result = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    // from_chars leaves `result` untouched when the number does not fit, so the sign in the text
    // picks the limit to return.
    if (error == std::errc::result_out_of_range) {
        return !text.empty() && text.front() == '-' ? std::numeric_limits<std::int64_t>::min()
                                                    : std::numeric_limits<std::int64_t>::max();
    }
    return error == std::errc() ? result : 0;
}

double textAsDouble(std::string_view text)
{
    text = trimmedStart(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    // from_chars reads a decimal point whatever the process's locale is, so "2.5 pt" gives 2.5
    // everywhere.
    double result = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    return error == std::errc() ? result : 0;
}

// "YES", "true", "1": true; "NO", "false", "0" and other text: false.
bool textAsBool(std::string_view text)
{
    text = trimmedStart(text);
    if (text.empty()) {
        return false;
    }
    // Only the first character after white space counts, so "Yes" and "10" are true.
    const char first = text.front();
    return first == 'Y' || first == 'y' || first == 'T' || first == 't' || (first >= '1' && first <= '9');
}

std::string numberText(const json& value)
{
    if (value.is_number_float()) {
        char buffer[64];
        // Gives the shortest text that reads back as the same double, which fits the buffer
        // easily; 1.0 becomes "1", where dump would write "1.0".
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>());
        return std::string(buffer, result.ptr);
    }
    return value.dump();
}

// Invalid UTF-8 in a stored text must not make every later save fail.
std::string dumped(const json& values)
{
    return values.dump(2, ' ', false, json::error_handler_t::replace);
}

// Holds one instance per settings file. Two instances on the same file would each save their own
// full copy and undo the other's changes. The map keeps a reference to each instance, so they live
// until the process ends.
struct SharedInstances {
    std::mutex mutex;
    std::map<std::filesystem::path, std::shared_ptr<UserDefaults>> byFile;

    std::shared_ptr<UserDefaults> get(const std::filesystem::path& folder, const std::string& domain)
    {
        // Held while a new instance loads its file, so two threads asking for the same file at
        // once cannot both create it.
        const std::lock_guard lock(mutex);
        auto& slot = byFile[folder / (domain + ".json")];
        if (!slot) {
            slot = std::make_shared<UserDefaults>(folder, domain);
        }
        return slot;
    }
};

SharedInstances& sharedInstances()
{
    static SharedInstances instances;
    return instances;
}

} // namespace

UserDefaults::UserDefaults(std::filesystem::path folder, std::string domain)
    : folder_(std::move(folder)), domain_(std::move(domain)), file_(folder_ / (domain_ + ".json"))
{
    load();
}

UserDefaults& UserDefaults::standard()
{
    // The reference stays valid after the temporary shared_ptr goes, because the map still owns
    // the instance.
    return *sharedInstances().get(defaultFolder(), "standard");
}

std::shared_ptr<UserDefaults> UserDefaults::suite(std::string_view name)
{
    return suite(name, defaultFolder());
}

std::shared_ptr<UserDefaults> UserDefaults::suite(std::string_view name, const std::filesystem::path& folder)
{
    if (!isValidSuiteName(name)) {
        return nullptr;
    }
    return sharedInstances().get(folder, std::string(name));
}

std::filesystem::path UserDefaults::defaultFolder(const Env& env)
{
    return Paths::configHome(env) / "kestrane";
}

bool UserDefaults::isValidSuiteName(std::string_view name)
{
    // The name becomes a file name: a slash could lead out of the folder, a leading dot covers
    // "..", and a NUL would end the path early in system calls. "standard" is refused because a
    // suite of that name would share its file with standard().
    return !name.empty() && name.size() <= 200 && name != "standard" && name != "NSGlobalDomain" &&
           name.front() != '.' && name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<json> UserDefaults::value(std::string_view key) const
{
    const std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    // The caller gets a copy, so the conversions in the getters run without the lock.
    return *found;
}

bool UserDefaults::contains(std::string_view key) const
{
    return value(key).has_value();
}

bool UserDefaults::boolValue(std::string_view key) const
{
    const auto stored = value(key);
    if (!stored) {
        return false;
    }
    if (stored->is_string()) {
        return textAsBool(stored->get_ref<const std::string&>());
    }
    // Fractions are compared as they are, since the integer conversion below would cut 0.5 to 0
    // and make it false. Arrays, objects and null end up false.
    if (stored->is_number_float()) {
        return stored->get<double>() != 0;
    }
    return numberAsInteger(*stored).value_or(0) != 0;
}

std::int64_t UserDefaults::integer(std::string_view key) const
{
    const auto stored = value(key);
    if (!stored) {
        return 0;
    }
    if (stored->is_string()) {
        return textAsInteger(stored->get_ref<const std::string&>());
    }
    // Fractions are cut toward zero, so 3.9 gives 3; arrays, objects and null give 0.
    return numberAsInteger(*stored).value_or(0);
}

double UserDefaults::doubleValue(std::string_view key) const
{
    const auto stored = value(key);
    if (!stored) {
        return 0;
    }
    if (stored->is_string()) {
        return textAsDouble(stored->get_ref<const std::string&>());
    }
    if (stored->is_number() || stored->is_boolean()) {
        return stored->is_boolean() ? (stored->get<bool>() ? 1.0 : 0.0) : stored->get<double>();
    }
    return 0;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const
{
    const auto stored = value(key);
    if (!stored) {
        return std::nullopt;
    }
    if (stored->is_string()) {
        return stored->get<std::string>();
    }
    if (stored->is_number()) {
        return numberText(*stored);
    }
    // Booleans, arrays and objects are not turned into text; they read as if nothing were stored.
    return std::nullopt;
}

std::optional<UserDefaults::StringArray> UserDefaults::stringArray(std::string_view key) const
{
    const auto stored = value(key);
    if (!stored || !stored->is_array()) {
        return std::nullopt;
    }
    StringArray result;
    for (const auto& element : *stored) {
        if (!element.is_string()) {
            // One element of another type rejects the whole array, so callers never get a
            // shortened list.
            return std::nullopt;
        }
        result.push_back(element.get<std::string>());
    }
    return result;
}

std::optional<UserDefaults::IntegerMap> UserDefaults::integerMap(std::string_view key) const
{
    const auto stored = value(key);
    if (!stored || !stored->is_object()) {
        return std::nullopt;
    }
    IntegerMap result;
    for (const auto& [name, element] : stored->items()) {
        if (!element.is_number()) {
            return std::nullopt;
        }
        // The dereference cannot fail, as is_number has already passed and numberAsInteger handles
        // all number kinds. Fractions are cut: 2.7 becomes 2.
        result.emplace(name, *numberAsInteger(element));
    }
    return result;
}

void UserDefaults::set(std::string_view key, bool value)
{
    store(key, value);
}

void UserDefaults::set(std::string_view key, std::int64_t value)
{
    store(key, value);
}

void UserDefaults::set(std::string_view key, double value)
{
    // JSON has no form for infinity or NaN, and the library would write null in its place. The
    // throw comes before anything is changed.
    if (!std::isfinite(value)) {
        throw std::invalid_argument("user defaults cannot store a non-finite number under " + std::string(key));
    }
    store(key, value);
}

void UserDefaults::set(std::string_view key, std::string_view value)
{
    store(key, std::string(value));
}

void UserDefaults::set(std::string_view key, const StringArray& value)
{
    store(key, value);
}

void UserDefaults::set(std::string_view key, const IntegerMap& value)
{
    store(key, value);
}

// The setters all end here. The number and the snapshot are taken under the same lock as the
// change, so a higher number always means newer contents. The change stays in memory even when
// saving it fails.
void UserDefaults::store(std::string_view key, json value)
{
    std::unique_lock lock(mutex_);
    values_[std::string(key)] = std::move(value);
    const auto generation = ++generation_;
    auto contents = dumped(values_);
    // persist takes mutex_ itself, so it must be released before the call.
    lock.unlock();
    persist(generation, std::move(contents));
}

void UserDefaults::remove(std::string_view key)
{
    std::unique_lock lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) {
        // An absent key changes nothing, so the file is not written.
        return;
    }
    values_.erase(found);
    const auto generation = ++generation_;
    auto contents = dumped(values_);
    lock.unlock();
    persist(generation, std::move(contents));
}

void UserDefaults::removePersistentDomain()
{
    std::unique_lock lock(mutex_);
    values_ = json::object();
    const auto generation = ++generation_;
    lock.unlock();
    // No contents tells persist to delete the file.
    persist(generation, std::nullopt);
}

// Saves one snapshot, or deletes the file when there is none. Failures to write or delete are
// logged and not thrown, so the setters do not report them.
void UserDefaults::persist(std::uint64_t generation, std::optional<std::string> contents)
{
    const std::lock_guard lock(writeMutex_);
    // Snapshots may arrive out of order. If change 6 is written before change 5 gets the lock, 5
    // is dropped; snapshot 6 holds the whole object, with change 5 in it, so nothing is lost.
    if (generation < writtenGeneration_) {
        return;
    }
    writtenGeneration_ = generation;
    bool writable = false;
    {
        const std::lock_guard stateLock(mutex_);
        writable = writable_;
    }
    if (!writable) {
        log().error("User defaults %{public}s not saved: its file could not be read and is left as it is", domain_);
        return;
    }
    if (!contents) {
        std::error_code error;
        std::filesystem::remove(file_, error);
        if (error) {
            log().error("User defaults %{public}s: cannot delete %{public}s: %{public}s", domain_, file_,
                        error.message());
        }
        return;
    }
    try {
        // Others could otherwise replace the settings file in an open folder.
        Paths::createPrivateDirectories(file_.parent_path());
        AtomicFile::write(file_, *contents, Paths::privateFilePermissions);
    } catch (const std::system_error& error) {
        log().error("User defaults %{public}s not saved to %{public}s: %{public}s", domain_, file_,
                    std::string(error.what()));
    }
}

// Runs from the constructor, before another thread can see the object, and so touches values_ and
// writable_ without a lock.
void UserDefaults::load()
{
    std::error_code error;
    if (!std::filesystem::exists(file_, error)) {
        // A missing file sets no error and is a normal first start. An error means the file may
        // exist unseen, so saving is turned off to protect it.
        if (error) {
            log().error("User defaults %{public}s: cannot check %{public}s: %{public}s", domain_, file_,
                        error.message());
            writable_ = false;
        }
        return;
    }
    std::ifstream input(file_, std::ios::binary);
    std::ostringstream text;
    text << input.rdbuf();
    // A directory can open as a stream on some systems, so it is tested for by name.
    if (!input || std::filesystem::is_directory(file_, error)) {
        log().error("User defaults %{public}s: cannot read %{public}s", domain_, file_);
        writable_ = false;
        return;
    }
    try {
        auto parsed = parseJson(text.str(), JsonLimits{.maximumBytes = maximumFileBytes});
        // Valid JSON of another kind, such as an array, falls through and is handled as corrupt.
        if (parsed.is_object()) {
            values_ = std::move(parsed);
            return;
        }
    } catch (const JsonError&) {
        // Read as corrupt below.
    }
    std::filesystem::path aside;
    try {
        aside = keepAside(file_);
    } catch (const std::filesystem::filesystem_error& keepError) {
        log().error("User defaults %{public}s: %{public}s is corrupt and cannot be moved aside (%{public}s); "
                    "reading as empty, not saving",
                    domain_, file_, std::string(keepError.what()));
        // The damaged file is still in place and a save would replace the only copy. When it was
        // moved aside, saving stays on and the next change creates a new file.
        writable_ = false;
        return;
    }
    log().error("User defaults %{public}s: %{public}s is corrupt; kept as %{public}s, reading as empty", domain_, file_,
                aside);
}

} // namespace platform
