#include "Platform/Security/FileStoreTransfer.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "Platform/Foundation/KeepAside.hpp"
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

InService lookUp(Keychain& service, const KeychainItem& item)
{
    const auto& key = item.attributes;
    const auto found = service.copyMatching(
        {.itemClass = key.itemClass,
         .service = key.service,
         .account = key.account,
         .accessGroup = key.accessGroup,
         .synchronizable = key.synchronizable ? KeychainSynchronizable::yes : KeychainSynchronizable::no,
         .returnData = true,
         .returnAttributes = true});
    if (found.status == KeychainStatus::itemNotFound) {
        return InService::absent;
    }
    if (found.status != KeychainStatus::success) {
        return InService::unknown;
    }
    const bool same = found.data() == item.data && found.attributes() == key;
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

// Whether every item is missing from the service or held there the same; logs why not.
bool transferable(const std::filesystem::path& file, const std::vector<InService>& states)
{
    if (std::ranges::find(states, InService::unknown) != states.end()) {
        log().error("[Keychain] %{public}s holds secrets of this data folder, but the Secret Service cannot be "
                    "asked for them now; the file is kept and copied at a later start",
                    file);
        return false;
    }
    if (std::ranges::find(states, InService::otherwise) != states.end()) {
        log().error("[Keychain] %{public}s holds secrets of this data folder that the Secret Service holds "
                    "otherwise; nothing is copied over them and the file is kept as it is",
                    file);
        return false;
    }
    return true;
}

// Adds each item the service lacks and reads it back; false, with a log line, at the first that
// is refused or reads back otherwise.
bool copyMissing(const std::filesystem::path& file, Keychain& service, const std::vector<KeychainItem>& items,
                 const std::vector<InService>& states)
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
        if (lookUp(service, items[index]) != InService::same) {
            log().error("[Keychain] A secret of %{public}s copied into the Secret Service reads back otherwise; the "
                        "file is kept and copied at a later start",
                        file);
            return false;
        }
    }
    return true;
}

} // namespace

FileStoreTransfer transferFileStore(const std::filesystem::path& file, Keychain& service,
                                    const std::string& defaultAccessGroup)
{
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
        return FileStoreTransfer::nothingToMove;
    }
    const auto items = fileItems(file, defaultAccessGroup);
    if (!items) {
        return FileStoreTransfer::kept;
    }
    if (items->empty()) {
        return FileStoreTransfer::nothingToMove;
    }
    const auto states = lookUpAll(service, *items);
    if (!transferable(file, states) || !copyMissing(file, service, *items, states)) {
        return FileStoreTransfer::kept;
    }
    try {
        const auto aside = keepAside(file, transferredSuffix);
        log().notice("[Keychain] The %{public}d secrets of %{public}s are in the Secret Service now; the file is "
                     "kept aside as %{public}s",
                     static_cast<int>(items->size()), file, aside);
        return FileStoreTransfer::moved;
    } catch (const std::filesystem::filesystem_error& failure) {
        log().error("[Keychain] The secrets of %{public}s are in the Secret Service now, but the file cannot be "
                    "moved aside (%{public}s)",
                    file, std::string(failure.what()));
        return FileStoreTransfer::kept;
    }
}

} // namespace platform
