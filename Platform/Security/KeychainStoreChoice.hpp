#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// Which store holds a data folder's secrets, remembered in a small file in that folder so that
// every start uses the same store: a store chosen anew each start would let a slow keyring send
// one start to the file while the next goes back to the keyring, each with secrets of its own.
class KeychainStoreChoice {
public:
    enum class Store { secretService, file };

    static constexpr std::string_view fileName = "keychain-store";

    explicit KeychainStoreChoice(std::filesystem::path folder);

    // The remembered store; none when none was chosen yet or the file does not name one. A file
    // that names none (empty, damaged, an unknown value, a byte-order mark) decides nothing: it is
    // moved aside, with a log line, so the next choice can be written and the text is kept.
    std::optional<Store> remembered() const;
    // Remembers `store`, creating the folder (owner only) when needed; false, with a log line,
    // when the file cannot be written.
    bool remember(Store store) const;

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

} // namespace platform
