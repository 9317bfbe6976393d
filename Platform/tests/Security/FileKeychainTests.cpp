/*
 * Runs the shared keychain contract over a file-backed store, then checks what only a file can
 * show: permissions, persistence, damaged contents and bytes left alone by a failed call. Many
 * steps build a new FileKeychain over the same path, so what they read has come from the disk and
 * not from an earlier instance's memory.
 */
#include "Platform/Security/FileKeychain.hpp"

#include <gtest/gtest.h>

#include "KeychainContract.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/TestFiles.hpp"

namespace platform::testing {
namespace {

namespace fs = std::filesystem;

// Keeps each test's folder alive as long as its keychain.
std::shared_ptr<Keychain> freshFileKeychain()
{
    auto folder = std::make_shared<TemporaryDirectory>("keychain");
    auto* keychain = new FileKeychain(folder->path() / "Tarnwell" / "keychain.json");
    // The deleter holds its own reference to the folder, so the directory is removed only after
    // the keychain has been deleted.
    return std::shared_ptr<Keychain>(keychain, [folder](Keychain* k) { delete k; });
}

INSTANTIATE_TEST_SUITE_P(File, KeychainContract, ::testing::Values(KeychainBackend{"File", freshFileKeychain}),
                         backendName);

const KeychainItem secretItem{.attributes = {.service = "s", .account = "a"}, .data = "sk-very-secret"};
const KeychainQuery secretQuery{.service = "s", .account = "a", .returnData = true};

using testsupport::readFile;
using testsupport::writeFile;

class FileKeychainTest : public ::testing::Test {
protected:
    // Must stay above file, whose initialiser uses it. The data/Tarnwell folders do not exist yet,
    // so the first add has to create them.
    TemporaryDirectory folder{"keychain"};
    fs::path file = folder / "data" / "Tarnwell" / "keychain.json";
};

TEST_F(FileKeychainTest, ItemsLiveInAnOwnerOnlyFileAndSurviveANewInstance)
{
    ASSERT_EQ(FileKeychain(file).add(secretItem), KeychainStatus::success);
    // Masking with perms::all leaves the nine rwx bits, so the comparison is exact: 0600 for the
    // file and 0700 for its folder.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(FileKeychain(file).copyMatching(secretQuery).data(), "sk-very-secret");
}

TEST_F(FileKeychainTest, AFileOthersCanReadIsRestrictedOnFirstUse)
{
    ASSERT_EQ(FileKeychain(file).add(secretItem), KeychainStatus::success);
    // Widens the file to 0644. The next read must both succeed and bring it back to 0600.
    fs::permissions(file,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(FileKeychain(file).copyMatching(secretQuery).data(), "sk-very-secret");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FileKeychainTest, CorruptFilesAreKeptAsideUnreadAndTheStoreStartsEmpty)
{
    const std::vector<std::pair<const char*, std::string>> corruptions{
        {"not JSON at all", "{\"items\": [ sk-very-secret"},
        {"unknown format version", R"({"format": 2, "items": []})"},
        {"data that is not Base64", R"({"format":1,"items":[{"class":"genp","service":"s","account":"a",)"
                                    R"("accessGroup":"g","accessible":"whenUnlocked","synchronizable":false,)"
                                    R"("data":"sk-very-secret!"}]})"},
        {"an empty file", ""},
    };
    // Earlier copies stay in place, so case i lands in asides[i]: the first has no number and the
    // second ends in -2.
    std::vector<fs::path> asides{file.string() + ".corrupt", file.string() + ".corrupt-2", file.string() + ".corrupt-3",
                                 file.string() + ".corrupt-4"};
    for (std::size_t i = 0; i < corruptions.size(); ++i) {
        const auto& [reason, text] = corruptions[i];
        writeFile(file, text);
        // Capturing starts before the keychain exists, so messages from its construction are
        // covered too.
        const LogCapture log;
        FileKeychain keychain(file);
        // Damaged contents count as an empty store, hence itemNotFound; ioError is for a store
        // that cannot be read at all.
        EXPECT_EQ(keychain.copyMatching(secretQuery).status, KeychainStatus::itemNotFound) << reason;
        EXPECT_EQ(readFile(asides[i]), text) << reason << ": kept aside byte for byte";
        EXPECT_FALSE(log.contains("sk-very-secret")) << reason << ": the file's text stays out of the log";
        EXPECT_TRUE(log.contains(asides[i].string())) << reason;
        EXPECT_EQ(keychain.add(secretItem), KeychainStatus::success) << reason;
        EXPECT_EQ(keychain.copyMatching(secretQuery).data(), "sk-very-secret") << reason;
        fs::remove(file);
    }
}

TEST_F(FileKeychainTest, AStoreThatCannotBeReadAnswersIoErrorAndIsLeftAlone)
{
    // Unlike damaged text, an unreadable store is not set aside: every operation fails and no
    // .corrupt copy appears.
    fs::create_directories(file); // a folder where the file should be
    FileKeychain keychain(file);
    EXPECT_EQ(keychain.copyMatching(secretQuery).status, KeychainStatus::ioError);
    EXPECT_EQ(keychain.add(secretItem), KeychainStatus::ioError);
    EXPECT_EQ(keychain.deleteItems(secretQuery), KeychainStatus::ioError);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_FALSE(fs::exists(file.string() + ".corrupt"));
}

TEST_F(FileKeychainTest, FailedCallsWriteNothing)
{
    ASSERT_EQ(FileKeychain(file).add(secretItem), KeychainStatus::success);
    // The time is compared as well as the bytes, because rewriting the same contents would leave
    // the bytes equal.
    const auto before = fs::last_write_time(file);
    const auto contents = readFile(file);
    FileKeychain keychain(file);
    EXPECT_EQ(keychain.add(secretItem), KeychainStatus::duplicateItem);
    EXPECT_EQ(keychain.deleteItems(KeychainQuery{.service = "nothing"}), KeychainStatus::itemNotFound);
    EXPECT_EQ(readFile(file), contents);
    EXPECT_EQ(fs::last_write_time(file), before);
}

} // namespace
} // namespace platform::testing
