/*
 * Keeps keychain items in a JSON file and caches nothing between calls. copyMatching() loads the
 * file into a KeychainItemList and queries it; the changing calls go through modify(), which
 * loads, applies the change to the list and saves. The list decides what matches, while the code
 * here only maps it to and from disk. readFile() and decodeFile() report trouble by throwing;
 * load() turns that into an empty store or nothing, and nothing becomes ioError. mutex_ serialises
 * the calls on one object.
 */
#include "Platform/Security/FileKeychain.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/Foundation/AtomicFile.hpp"
#include "Platform/Foundation/BoundedJson.hpp"
#include "Platform/Foundation/KeepAside.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/Logger.hpp"
#include "Platform/Security/Base64.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Written by encodeFile() and required by decodeFile(): after raising it, existing files count as
// unparsable and are moved aside unless decodeFile() still accepts the old number.
constexpr int formatVersion = 1;

const Logger& log()
{
    static const Logger logger("com.tarnwell.core", "keychain");
    return logger;
}

// The key names must match those in decodeItem(). The data goes through Base64 because JSON
// strings must be UTF-8 and a secret may be any bytes; the other texts are stored as they are, so
// invalid UTF-8 in one makes dump() throw and save() answer ioError.
nlohmann::json encodeItem(const KeychainItem& item)
{
    const auto& a = item.attributes;
    return {{"class", to_string(a.itemClass)},
            {"service", a.service},
            {"account", a.account},
            {"accessGroup", a.accessGroup},
            {"accessible", to_string(a.accessible)},
            {"synchronizable", a.synchronizable},
            {"data", Base64::encode(item.data)}};
}

// Throws nlohmann::json::exception or std::invalid_argument for anything but a stored item.
KeychainItem decodeItem(const nlohmann::json& json)
{
    const auto itemClass = keychainItemClassFromString(json.at("class").get<std::string>());
    const auto accessible = keychainAccessibleFromString(json.at("accessible").get<std::string>());
    auto data = Base64::decode(json.at("data").get<std::string>());
    if (!itemClass || !accessible || !data) {
        throw std::invalid_argument("item with an unknown class, accessibility or data encoding");
    }
    return KeychainItem{.attributes = {.itemClass = *itemClass,
                                       .service = json.at("service").get<std::string>(),
                                       .account = json.at("account").get<std::string>(),
                                       .accessGroup = json.at("accessGroup").get<std::string>(),
                                       .accessible = *accessible,
                                       .synchronizable = json.at("synchronizable").get<bool>()},
                        .data = std::move(*data)};
}

// A file of a few passwords and keys; a longer or deeper one is as unreadable as a damaged one.
constexpr JsonLimits kFileLimits{.maximumBytes = 4 * 1024 * 1024};

// All or nothing: one bad item fails the whole file. Skipping it instead would let the next save
// erase it for good.
std::vector<KeychainItem> decodeFile(const std::string& text)
{
    const auto json = parseJson(text, kFileLimits);
    if (json.at("format").get<int>() != formatVersion) {
        throw std::invalid_argument("unknown format");
    }
    std::vector<KeychainItem> items;
    for (const auto& item : json.at("items")) {
        items.push_back(decodeItem(item));
    }
    return items;
}

std::string encodeFile(const std::vector<KeychainItem>& items)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : items) {
        list.push_back(encodeItem(item));
    }
    return nlohmann::json{{"format", formatVersion}, {"items", std::move(list)}}.dump(1);
}

// The whole file, or nothing when it does not exist; throws std::system_error when it cannot be read.
std::optional<std::string> readFile(const fs::path& file)
{
    std::error_code error;
    const auto status = fs::status(file, error);
    // Tested before `error`, because a missing file may set that too, and a missing file is a
    // normal empty store rather than a failure.
    if (status.type() == fs::file_type::not_found) {
        return std::nullopt;
    }
    if (error) {
        throw std::system_error(error, "cannot read " + file.string());
    }
    // Refused before opening, since opening a pipe, for one, could block while the caller holds
    // the lock.
    if (!fs::is_regular_file(status)) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "not a regular file: " + file.string());
    }
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    }
    std::ostringstream contents;
    contents << stream.rdbuf();
    // Only the input stream is checked: an empty file sets failbit on `contents`, not here, and
    // comes back as an empty string.
    if (stream.bad()) {
        throw std::system_error(std::make_error_code(std::errc::io_error), "cannot read " + file.string());
    }
    return std::move(contents).str();
}

// Tightens a file that others can read, which an older copy or a user's chmod may have left.
void restrictPermissions(const fs::path& file)
{
    std::error_code error;
    const auto permissions = fs::status(file, error).permissions();
    // Looks for any bit beyond the private ones: with 0600 allowed, 0644 leaves 0044 and is
    // tightened, while 0400 leaves nothing and stays as it is.
    if (error || (permissions & ~Paths::privateFilePermissions) == fs::perms::none) {
        return;
    }
    fs::permissions(file, Paths::privateFilePermissions, error);
    log().notice("[Keychain] %{public}s was readable by others; restricted to its owner", file);
}

} // namespace

FileKeychain::FileKeychain(std::filesystem::path file, std::string defaultAccessGroup)
    : file_(std::move(file)), defaultAccessGroup_(std::move(defaultAccessGroup))
{
}

// Callers hold mutex_. An empty list means it is fine to go on and save; nothing means the caller
// must stop, because a save would replace a file that may still hold items.
std::optional<KeychainItemList> FileKeychain::load() const
{
    std::optional<std::string> text;
    try {
        text = readFile(file_);
    } catch (const std::system_error& error) {
        log().error("[Keychain] %{public}s", error.what());
        return std::nullopt;
    }
    if (!text) {
        return KeychainItemList(defaultAccessGroup_);
    }
    // Comes before parsing, so that a damaged file is tightened as well before it is moved aside.
    restrictPermissions(file_);
    try {
        return KeychainItemList(defaultAccessGroup_, decodeFile(*text));
    } catch (const std::exception&) {
        // The message may quote the file's text, which holds secrets: it is not logged.
        if (!keepAside()) {
            return std::nullopt;
        }
        return KeychainItemList(defaultAccessGroup_);
    }
}

bool FileKeychain::keepAside() const
{
    try {
        // Qualified because the plain name would find this member function instead of the free
        // one.
        const auto aside = platform::keepAside(file_);
        log().error("[Keychain] %{public}s could not be parsed; kept aside as %{public}s, starting empty", file_, aside);
        return true;
    } catch (const fs::filesystem_error& error) {
        log().error("[Keychain] %{public}s cannot be parsed nor moved aside (%{public}s); leaving it untouched", file_,
                    std::string(error.what()));
        return false;
    }
}

KeychainStatus FileKeychain::save(const KeychainItemList& list) const
{
    try {
        const auto folder = file_.parent_path();
        // A bare file name such as "keys.json" has no parent path, so there is no folder to
        // create.
        if (!folder.empty()) {
            Paths::createPrivateDirectories(folder);
        }
        // The text is fully encoded before write() is entered, so an item that cannot be encoded
        // leaves the stored file untouched.
        AtomicFile::write(file_, encodeFile(list.items()), Paths::privateFilePermissions);
        return KeychainStatus::success;
    } catch (const std::exception& error) {
        log().error("[Keychain] cannot save %{public}s: %{public}s", file_, error.what());
        return KeychainStatus::ioError;
    }
}

// Holds the lock from load to save, so that two threads cannot start from the same contents and
// lose one of the changes. A `change` that does not succeed is returned as it is and nothing is
// written. It runs under mutex_, which is not recursive, so it must not call back into this
// keychain.
template <typename Change>
KeychainStatus FileKeychain::modify(Change change)
{
    const std::lock_guard guard(mutex_);
    auto list = load();
    if (!list) {
        return KeychainStatus::ioError;
    }
    const auto status = change(*list);
    return status == KeychainStatus::success ? save(*list) : status;
}

KeychainStatus FileKeychain::add(const KeychainItem& item)
{
    return modify([&](KeychainItemList& list) { return list.add(item); });
}

KeychainResult FileKeychain::copyMatching(const KeychainQuery& query)
{
    // Needed even for a query, since load() may change the file's permissions or move it aside.
    const std::lock_guard guard(mutex_);
    const auto list = load();
    if (!list) {
        return KeychainResult{.status = KeychainStatus::ioError};
    }
    return list->copyMatching(query);
}

KeychainStatus FileKeychain::update(const KeychainQuery& query, const KeychainUpdate& changes)
{
    return modify([&](KeychainItemList& list) { return list.update(query, changes); });
}

// Deleting the last item still saves: the file stays, with an empty list.
KeychainStatus FileKeychain::deleteItems(const KeychainQuery& query)
{
    return modify([&](KeychainItemList& list) { return list.deleteItems(query); });
}

} // namespace platform
