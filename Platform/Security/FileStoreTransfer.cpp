#include "Platform/Security/FileStoreTransfer.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/Foundation/Logger.hpp"
#include "Platform/Security/FileKeychain.hpp"

namespace platform {
namespace {

const Logger& log()
{
    static const Logger logger("com.tarnwell.core", "keychain");
    return logger;
}

// How the service holds one of the file's items.
enum class InService { absent, same, otherwise, unknown };

// Every item of the file store; none when it cannot be read (FileKeychain logs why).
std::optional<std::vector<KeychainItem>> fileItems(const std::filesystem::path& file,
                                                   const std::string& defaultAccessGroup)
{
    FileKeychain store(file, defaultAccessGroup);
    const auto found = store.copyMatching({.synchronizable = KeychainSynchronizable::any,
                                           .returnData = true,
                                           .returnAttributes = true,
                                           .matchLimit = KeychainMatchLimit::all});
    if (found.status == KeychainStatus::itemNotFound) {
        return std::vector<KeychainItem>{};
    }
    if (found.status != KeychainStatus::success) {
        return std::nullopt;
    }
    std::vector<KeychainItem> items;
    for (const auto& match : found.matches) {
        items.push_back({.attributes = match.attributes.value_or(KeychainAttributes{}), .data = match.data.value_or("")});
    }
    return items;
}

// The query that names `key`'s item, returning its data and attributes.
KeychainQuery itemQuery(const KeychainAttributes& key)
{
    return {.itemClass = key.itemClass,
            .service = key.service,
            .account = key.account,
            .accessGroup = key.accessGroup,
            .synchronizable = key.synchronizable ? KeychainSynchronizable::yes : KeychainSynchronizable::no,
            .returnData = true,
            .returnAttributes = true};
}

InService lookUp(Keychain& service, const KeychainItem& item)
{
    const auto found = service.copyMatching(itemQuery(item.attributes));
    if (found.status == KeychainStatus::itemNotFound) {
        return InService::absent;
    }
    if (found.status != KeychainStatus::success) {
        return InService::unknown;
    }
    const bool same = found.data() == item.data && found.attributes() == item.attributes;
    return same ? InService::same : InService::otherwise;
}

// How the service holds each item, in order; cut short after the first it did not answer for, so
// that a service that stopped answering is not waited for again.
std::vector<InService> lookUpAll(Keychain& service, const std::vector<KeychainItem>& items)
{
    std::vector<InService> states;
    for (const auto& item : items) {
        states.push_back(lookUp(service, item));
        if (states.back() == InService::unknown) {
            break;
        }
    }
    return states;
}

// Whether the service answered for every item; logs why not.
bool answered(const std::filesystem::path& file, const std::vector<InService>& states)
{
    if (std::ranges::find(states, InService::unknown) == states.end()) {
        return true;
    }
    log().error("[Keychain] %{public}s holds secrets of this data folder, but the Secret Service cannot be asked "
                "for them now; the file is kept and copied at a later start",
                file);
    return false;
}

// Adds each item the service lacks and reads it back, marking it held the same; false, with a log
// line, at the first that is refused or reads back otherwise.
bool copyMissing(const std::filesystem::path& file, Keychain& service, const std::vector<KeychainItem>& items,
                 std::vector<InService>& states)
{
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (states[index] != InService::absent) {
            continue;
        }
        const auto added = service.add(items[index]);
        if (added != KeychainStatus::success) {
            log().error("[Keychain] The Secret Service refused a secret of %{public}s (status %{public}d); the file "
                        "is kept and copied at a later start",
                        file, code(added));
            return false;
        }
        states[index] = lookUp(service, items[index]);
        if (states[index] != InService::same) {
            log().error("[Keychain] A secret of %{public}s copied into the Secret Service reads back otherwise; the "
                        "file is kept and copied at a later start",
                        file);
            return false;
        }
    }
    return true;
}

// Removes `file`, every secret of which the service holds, and logs it with `held`, which says
// how the service came to hold them. Deleting is enough: the file was readable by its owner only.
// False, with a log line, when it cannot be removed: a later start removes it.
bool removeHeldFile(const std::filesystem::path& file, std::string_view held)
{
    std::error_code error;
    std::filesystem::remove(file, error);
    if (error) {
        log().error("[Keychain] %{public}s holds secrets %{public}s, but cannot be removed (%{public}s); removed at "
                    "a later start",
                    file, held, error.message());
        return false;
    }
    log().notice("[Keychain] %{public}s held secrets %{public}s; it is removed", file, held);
    return true;
}

// Every item is in the service: the file goes, and with it every secret it held.
FileStoreTransfer removeMoved(const std::filesystem::path& file, std::size_t count)
{
    const std::string held = "that are in the Secret Service now (" + std::to_string(count) + ")";
    return removeHeldFile(file, held) ? FileStoreTransfer::moved : FileStoreTransfer::kept;
}

// Takes out of the file every item the service holds the same, leaving only those it holds
// otherwise, which nothing may overwrite.
FileStoreTransfer keepOnlyConflicting(const std::filesystem::path& file, const std::vector<KeychainItem>& items,
                                      const std::vector<InService>& states, const std::string& defaultAccessGroup)
{
    FileKeychain store(file, defaultAccessGroup);
    std::size_t moved = 0;
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (states[index] != InService::same) {
            continue;
        }
        const auto status = store.deleteItems(itemQuery(items[index].attributes));
        if (status != KeychainStatus::success) {
            log().error("[Keychain] A secret of %{public}s is in the Secret Service now but cannot be taken out of "
                        "the file (status %{public}d); taken out at a later start",
                        file, code(status));
            return FileStoreTransfer::kept;
        }
        ++moved;
    }
    log().error("[Keychain] %{public}s holds %{public}d secrets of this data folder that the Secret Service holds "
                "otherwise (a second device identity, say); nothing is copied over them and they stay in the file, "
                "alone; the other %{public}d are in the Secret Service now",
                file, static_cast<int>(items.size() - moved), static_cast<int>(moved));
    return FileStoreTransfer::conflicting;
}

// The number keepAside gave the copy called `name` beside `base`: 1 for "<base><suffix>", n for
// "<base><suffix>-<n>"; none for any other name.
std::optional<int> asideNumber(const std::string& name, const std::string& base)
{
    const std::string first = base + std::string(transferredSuffix);
    if (name == first) {
        return 1;
    }
    if (!name.starts_with(first + "-")) {
        return std::nullopt;
    }
    const std::string digits = name.substr(first.size() + 1);
    constexpr std::size_t longestNumber = 3;
    if (digits.empty() || digits.size() > longestNumber ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoi(digits);
}

bool onDisk(const std::filesystem::path& file)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(file, error));
}

} // namespace

FileStoreTransfer transferFileStore(const std::filesystem::path& file, Keychain& service,
                                    const std::string& defaultAccessGroup)
{
    if (!onDisk(file)) {
        return FileStoreTransfer::nothingToMove;
    }
    const auto items = fileItems(file, defaultAccessGroup);
    if (!items) {
        return FileStoreTransfer::kept;
    }
    if (items->empty()) {
        return FileStoreTransfer::nothingToMove;
    }
    auto states = lookUpAll(service, *items);
    if (!answered(file, states) || !copyMissing(file, service, *items, states)) {
        return FileStoreTransfer::kept;
    }
    if (std::ranges::find(states, InService::otherwise) == states.end()) {
        return removeMoved(file, items->size());
    }
    return keepOnlyConflicting(file, *items, states, defaultAccessGroup);
}

std::vector<std::filesystem::path> leftFileStores(const std::filesystem::path& file)
{
    std::vector<std::filesystem::path> found;
    if (onDisk(file)) {
        found.push_back(file);
    }
    using Copy = std::pair<int, std::filesystem::path>;
    std::vector<Copy> copies;
    std::error_code error;
    const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (const auto number = asideNumber(entry->path().filename().string(), file.filename().string())) {
            copies.emplace_back(*number, entry->path());
        }
    }
    std::ranges::sort(copies, {}, &Copy::first);
    for (auto& copy : copies) {
        found.push_back(std::move(copy.second));
    }
    return found;
}

void transferFileStores(const std::filesystem::path& file, Keychain& service, const std::string& defaultAccessGroup)
{
    for (const auto& left : leftFileStores(file)) {
        if (left == file) {
            transferFileStore(file, service, defaultAccessGroup);
        } else {
            // A whole copy an earlier version kept aside after its move was verified.
            removeHeldFile(left, "moved into the Secret Service earlier");
        }
    }
}

} // namespace platform
