#include "Platform/Security/KeychainStoreChoice.hpp"

#include <fstream>
#include <string>
#include <system_error>

#include "Platform/Foundation/AtomicFile.hpp"
#include "Platform/Foundation/Logger.hpp"
#include "Platform/Foundation/Paths.hpp"

namespace platform {
namespace {

// How the file names each store.
constexpr std::string_view secretServiceText = "secret-service";
constexpr std::string_view fileText = "file";

std::string_view nameOf(KeychainStoreChoice::Store store)
{
    return store == KeychainStoreChoice::Store::secretService ? secretServiceText : fileText;
}

} // namespace

KeychainStoreChoice::KeychainStoreChoice(std::filesystem::path folder) : file_(std::move(folder) / fileName) {}

std::optional<KeychainStoreChoice::Store> KeychainStoreChoice::remembered() const
{
    std::ifstream in(file_);
    std::string name;
    if (!(in >> name)) {
        return std::nullopt;
    }
    if (name == secretServiceText) {
        return Store::secretService;
    }
    if (name == fileText) {
        return Store::file;
    }
    return std::nullopt;
}

bool KeychainStoreChoice::remember(Store store) const
{
    try {
        Paths::createPrivateDirectories(file_.parent_path());
        AtomicFile::write(file_, std::string(nameOf(store)) + "\n", Paths::privateFilePermissions);
        return true;
    } catch (const std::exception& error) {
        Logger("com.tarnwell.core", "keychain")
            .error("[Keychain] Could not remember the store in %{public}s: %{public}s", file_, error.what());
        return false;
    }
}

} // namespace platform
