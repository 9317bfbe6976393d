/*
 * Exercises whole-file replacement, folder exchange and the clean-up after a write that died
 * halfway. The tests that touch the disk work in their own TemporaryDirectory, so a directory
 * listing shows just what that test made. The rule that maps a temporary file's name to its target
 * is first checked on bare strings. The last test then applies it to a real leftover, made by a
 * child process that a signal kills in mid-write.
 */
#include "Platform/Foundation/AtomicFile.hpp"

#include <gtest/gtest.h>

#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/TestFiles.hpp"

#include <csignal>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::readFile;

} // namespace

TEST(AtomicFile, ReplacesTheFileAndLeavesNoTemporaryBehind)
{
    const platform::TemporaryDirectory folder;
    const auto file = folder.path() / "out.txt";
    platform::AtomicFile::write(file, "first");
    // The explicit length 13 (6 + 1 + 6) keeps the NUL byte in the string. Built from the bare
    // literal it would end at "second", and a write that stopped at the NUL would go unnoticed.
    platform::AtomicFile::write(file, std::string("second\0binary", 13));
    EXPECT_EQ(readFile(file), std::string("second\0binary", 13));
    // One entry means the target alone; a temporary file left by either write would make it two or
    // more.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(AtomicFile, MissingFolderFailsAndCreatesNothing)
{
    const platform::TemporaryDirectory folder;
    const auto file = folder.path() / "missing" / "out.txt";
    try {
        platform::AtomicFile::write(file, "x");
        FAIL() << "expected an error";
    } catch (const std::system_error& error) {
        // The error has to name the full target path, which is why the exception is caught here
        // and its text searched.
        EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
}

TEST(AtomicFile, SetsTheRequestedPermissions)
{
    using std::filesystem::perms;
    const platform::TemporaryDirectory folder;
    const auto shared = folder.path() / "shared.txt";
    const auto secret = folder.path() / "secret.txt";
    platform::AtomicFile::write(shared, "x");
    platform::AtomicFile::write(secret, "x", perms::owner_read | perms::owner_write);
    // mkstemp creates files as 0600, so reading by group and others (0644) has to be granted
    // explicitly when the caller gives no mode. The second file must stay at 0600.
    EXPECT_EQ(std::filesystem::status(shared).permissions(),
              perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    EXPECT_EQ(std::filesystem::status(secret).permissions(), perms::owner_read | perms::owner_write);
}

TEST(AtomicFile, ExchangeSwapsTwoFoldersOrLeavesBothAsTheyWere)
{
    const platform::TemporaryDirectory folder;
    // Both folders share one parent and so one file system, which an atomic rename or exchange
    // needs.
    const auto built = folder.path() / ".variant.partial";
    const auto installed = folder.path() / "variant";
    testsupport::writeFile(built / "weights.bin", "new");
    testsupport::writeFile(installed / "weights.bin", "old");

    platform::AtomicFile::durableExchange(built, installed);
    EXPECT_EQ(readFile(installed / "weights.bin"), "new");
    EXPECT_EQ(readFile(built / "weights.bin"), "old") << "the replaced folder waits at the built one's name";

    try {
        // This starts from the swapped state, so a failed exchange must leave "old" under the
        // built name and must not create the missing side.
        platform::AtomicFile::durableExchange(built, folder.path() / "missing");
        FAIL() << "swapped with nothing";
    } catch (const std::system_error& error) {
        EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos) << error.what();
    }
    EXPECT_EQ(readFile(built / "weights.bin"), "old");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
}

TEST(AtomicFile, TellsTheTemporaryFilesOfAWriteByTheirName)
{
    // Take ".out.txt.aZ09xQ": without the leading dot and the final ".aZ09xQ", "out.txt" is left
    // as the target. In "..aZ09xQ" the same cut leaves nothing, so there is no target. In
    // ".profile" the character before the last six is "p" and not a dot.
    const struct {
        const char* why;
        const char* name;
        std::optional<std::string> target;
    } rows[] = {
        {"hidden, the target's name, six random letters and digits", ".out.txt.aZ09xQ", "out.txt"},
        {"a target without an extension", ".out.k3Xq9Z", "out"},
        {"not hidden: the target itself or another file", "out.txt.aZ09xQ", std::nullopt},
        {"five random characters are not mkstemp's", ".out.txt.aZ09x", std::nullopt},
        {"mkstemp uses letters and digits only", ".out.txt.aZ-9xQ", std::nullopt},
        {"no dot before the random part", ".out.txtaaZ09xQ", std::nullopt},
        {"nothing left for a target", "..aZ09xQ", std::nullopt},
        {"an ordinary hidden file", ".profile", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(platform::AtomicFile::temporaryFileTarget(row.name), row.target);
    }
}

// A write killed before its rename (here by the file size limit, mid-write) leaves its temporary
// file, the secret being saved in it; the clean-up removes that and only that.
TEST(AtomicFile, RemovesWhatAKilledWriteLeftAndNothingElse)
{
    namespace fs = std::filesystem;
    const platform::TemporaryDirectory folder;
    const auto file = folder.path() / "keychain.json";
    platform::AtomicFile::write(file, "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Eight bytes, as soft and hard limit: "a secret" fits exactly, and writing on past it
        // raises SIGXFSZ.
        const rlimit limit{8, 8};
        // SIGXFSZ dumps core by default; a zero limit keeps a core file from being written.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Runs only in the child. Should the write return, _exit(0) ends the child without running
        // the exit handlers it inherited from the parent, and the signal check below then fails.
        platform::AtomicFile::write(file, "a secret longer than the limit", fs::perms::owner_read | fs::perms::owner_write);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Death by the signal matters: a write that merely failed could still tidy up after itself,
    // and there would be no leftover to test.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the write was not killed: " << status;

    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        if (entry.path() != file) left.push_back(entry.path());
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(platform::AtomicFile::temporaryFileTarget(left[0].filename().string()), "keychain.json");
    EXPECT_EQ(readFile(left[0]), "a secret") << "what a killed write leaves holds the secret";

    // The link's target lives in another folder, so a clean-up that followed the link would show
    // as a change there.
    const platform::TemporaryDirectory elsewhere;
    testsupport::writeFile(elsewhere / "kept.txt", "kept");
    // The order counts: the lines below pick the file, the folder and the link by index 0, 1 and
    // 2.
    const struct {
        const char* why;
        const char* name;
    } neighbours[] = {
        {"an ordinary hidden file", ".profile"},
        {"a folder named like a temporary file", ".models.aZ09xQ"},
        {"a link named like a temporary file: not ours to follow or remove", ".link.aZ09xQ"},
    };
    testsupport::writeFile(folder / neighbours[0].name, "x");
    fs::create_directory(folder / neighbours[1].name);
    fs::create_symlink(elsewhere / "kept.txt", folder / neighbours[2].name);

    EXPECT_EQ(platform::AtomicFile::removeInterruptedWrites(folder.path()), 1);
    EXPECT_FALSE(fs::exists(left[0]));
    EXPECT_EQ(readFile(file), "old");
    for (const auto& neighbour : neighbours) {
        // symlink_status looks at the link itself, so this tells a removed link from a removed
        // target; the target's content is checked separately below.
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder / neighbour.name))) << neighbour.why;
    }
    EXPECT_EQ(readFile(elsewhere / "kept.txt"), "kept");
    // A folder that does not exist counts as nothing to remove, not as an error.
    EXPECT_EQ(platform::AtomicFile::removeInterruptedWrites(folder / "missing"), 0);
}
