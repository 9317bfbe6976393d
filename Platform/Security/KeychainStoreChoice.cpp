/*
 * Keeps a folder's store choice as one word in a small file. remembered() reads and trims the text
 * and compares it with the two known names; a file naming neither is moved aside and counts as no
 * choice. remember() writes the name with a line end, which the trimming removes on the next read.
 */
#include "Platform/Security/KeychainStoreChoice.hpp"

#include <fstream>
#include <string>
#include <system_error>

#include "Platform/Foundation/AtomicFile.hpp"
#include "Platform/Foundation/KeepAside.hpp"
#include "Platform/Foundation/Logger.hpp"
#include "Platform/Foundation/Paths.hpp"

namespace platform {
namespace {

// How the file names each store.
constexpr std::string_view secretServiceText = "secret-service";
constexpr std::string_view fileText = "file";

// The longest text worth reading: either name, its line end and some stray spaces.
constexpr std::size_t longestName = 64;

const Logger& log()
{
    static const Logger logger("com.tarnwell.core", "keychain");
    return logger;
}

std::string_view nameOf(KeychainStoreChoice::Store store)
{
    return store == KeychainStoreChoice::Store::secretService ? secretServiceText : fileText;
}

// The file's text without the spaces and line ends around it; empty when it cannot be read.
std::string readName(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string text(longestName, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount() is what was really read: 5 for "file\n", so the 59 unused zero bytes are dropped. A
    // file that did not open gives 0 and thus an empty text.
    text.resize(static_cast<std::size_t>(in.gcount()));
    constexpr std::string_view spaces = " \t\r\n";
    const auto first = text.find_first_not_of(spaces);
    if (first == std::string::npos) {
        return {};
    }
    // For " file\n", first is 1 and the last character kept is at 4, so the length is 4 - 1 + 1 =
    // 4.
    return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

void setAside(const std::filesystem::path& file)
{
    // A failed move is only logged, so remembered() answers "no choice" either way.
    try {
        const auto aside = keepAside(file);
        log().error("[Keychain] %{public}s names no store; kept aside as %{public}s, choosing by the stores' "
                    "contents",
                    file, aside);
    } catch (const std::filesystem::filesystem_error& error) {
        log().error("[Keychain] %{public}s names no store and cannot be moved aside (%{public}s); choosing by "
                    "the stores' contents",
                    file, std::string(error.what()));
    }
}

} // namespace

KeychainStoreChoice::KeychainStoreChoice(std::filesystem::path folder) : file_(std::move(folder) / fileName) {}

std::optional<KeychainStoreChoice::Store> KeychainStoreChoice::remembered() const
{
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link counts as a present file that
    // names no store and is set aside, not taken for a choice never made.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file_, error))) {
        return std::nullopt;
    }
    const auto name = readName(file_);
    if (name == secretServiceText) {
        return Store::secretService;
    }
    if (name == fileText) {
        return Store::file;
    }
    setAside(file_);
    return std::nullopt;
}

bool KeychainStoreChoice::remember(Store store) const
{
    try {
        // The folder comes first, since the file is written inside it; an exception from either
        // step ends as false.
        Paths::createPrivateDirectories(file_.parent_path());
        AtomicFile::write(file_, std::string(nameOf(store)) + "\n", Paths::privateFilePermissions);
        return true;
    } catch (const std::exception& error) {
        log().error("[Keychain] Could not remember the store in %{public}s: %{public}s", file_, error.what());
        return false;
    }
}

} // namespace platform
