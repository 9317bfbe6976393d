// The lock that keeps a second copy out where no session bus answers, taken twice in one process as
// two copies would take it: each take opens the file afresh, so the second sees the first's lock.
#include "TarnwellMac/Main/SingleInstanceLock.hpp"

#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/ReadOnlyFolder.hpp"
#include "TestSupport/ScopedNoAccessOverride.hpp"
#include "TestSupport/TestFiles.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tarnwell::SingleInstanceLock;

// Whether `file` (or, when missing, a new file of that name) can be opened for writing.
bool writable(const fs::path& file)
{
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return false;
    }
    ::close(descriptor);
    return true;
}

TEST(SingleInstanceLockTest, ASecondTakeIsRefusedWhereverTheLockFileCanBeOpened)
{
    const struct {
        const char* why;
        bool fileThere;
        bool readOnly;
        bool secondKeptOut;
    } cases[] = {
        {"a writable runtime folder: the first take makes the file", false, false, true},
        {"a read-only runtime folder with the file there: locked through a read-only descriptor", true, true, true},
        {"a read-only runtime folder without the file: no lock can be had, and none stops a start", false, true,
         false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        platform::TemporaryDirectory runtime{"runtime"};
        const auto file = runtime / SingleInstanceLock::fileName;
        if (row.fileThere) {
            testsupport::writeFile(file, "");
        }
        std::optional<testsupport::ReadOnlyFolder> readOnly;
        if (row.readOnly) {
            readOnly.emplace(runtime.path());
        }
        // Root writes through any mode: this thread gives that up, as the user's own copy has it.
        const testsupport::ScopedNoAccessOverride asAUser;
        if (!asAUser.modesBind()) {
            GTEST_SKIP() << "this thread cannot give up writing through file modes (capset refused)";
        }
        ASSERT_EQ(writable(file), !row.readOnly) << "the folder is not as the case needs it";

        const auto first = SingleInstanceLock::take(file);
        ASSERT_TRUE(first) << "nothing else holds the lock";
        EXPECT_EQ(first->held(), row.secondKeptOut);
        const auto second = SingleInstanceLock::take(file);
        EXPECT_EQ(!second, row.secondKeptOut);
    }
}

// Where the runtime or temporary folder cannot hold the lock, because another local user made its
// name in the shared temporary folder or the runtime folder is read-only without a lock file, the
// lock moves to the data folder, which nobody else can make: the check never turns off.
TEST(SingleInstanceLockTest, APlaceOthersCanSpoilGivesWayToTheDataFolder)
{
    enum class Runtime { none, writable, readOnlyWithFile, readOnlyEmpty };
    enum class Squatter { none, folder, link }; // what another user made at "tarnwell-<uid>"
    enum class Place { runtime, temporary, data };
    const struct {
        const char* why;
        Runtime runtime;
        Squatter squatter;
        Place expected;
    } cases[] = {
        {"a writable runtime folder", Runtime::writable, Squatter::none, Place::runtime},
        {"a read-only runtime folder with the lock file there", Runtime::readOnlyWithFile, Squatter::none,
         Place::runtime},
        {"a read-only runtime folder without the lock file", Runtime::readOnlyEmpty, Squatter::none, Place::data},
        {"no runtime folder: this user's own folder in the temporary folder", Runtime::none, Squatter::none,
         Place::temporary},
        {"no runtime folder, and another user's folder has the name", Runtime::none, Squatter::folder, Place::data},
        {"no runtime folder, and another user's link has the name", Runtime::none, Squatter::link, Place::data},
    };
    constexpr uid_t anotherUser = 65534;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        platform::TemporaryDirectory runtime{"runtime"};
        platform::TemporaryDirectory temporary{"shared-temporary"};
        platform::TemporaryDirectory data{"data"};
        const auto ownName = temporary / ("tarnwell-" + std::to_string(::getuid()));
        if (row.squatter != Squatter::none) {
            if (row.squatter == Squatter::folder) {
                fs::create_directory(ownName);
            } else {
                fs::create_directory_symlink(runtime.path(), ownName); // into a folder of this user's
            }
            if (::lchown(ownName.c_str(), ::getuid() == anotherUser ? 0 : anotherUser, ::getgid()) != 0) {
                GTEST_SKIP() << "only root can make a file another user's (lchown refused)";
            }
        }
        if (row.runtime == Runtime::readOnlyWithFile) {
            testsupport::writeFile(runtime / SingleInstanceLock::fileName, "");
        }
        std::optional<testsupport::ReadOnlyFolder> readOnly;
        if (row.runtime == Runtime::readOnlyWithFile || row.runtime == Runtime::readOnlyEmpty) {
            readOnly.emplace(runtime.path());
        }
        platform::Env::Values values{{"TMPDIR", temporary.path().string()},
                                     {"TARNWELL_DATA_ROOT", data.path().string()}};
        if (row.runtime != Runtime::none) {
            values["XDG_RUNTIME_DIR"] = runtime.path().string();
        }
        const fs::path expected = row.expected == Place::runtime     ? runtime.path()
                                  : row.expected == Place::temporary ? ownName
                                                                     : data / "Tarnwell";
        const testsupport::ScopedNoAccessOverride asAUser;
        if (!asAUser.modesBind()) {
            GTEST_SKIP() << "this thread cannot give up writing through file modes (capset refused)";
        }

        const auto location = SingleInstanceLock::location(platform::Env::fromMap(values));
        ASSERT_EQ(location, expected / SingleInstanceLock::fileName);
        const auto first = SingleInstanceLock::take(location);
        ASSERT_TRUE(first);
        EXPECT_TRUE(first->held());
        EXPECT_FALSE(SingleInstanceLock::take(location)) << "a second copy is kept out";
        if (row.expected != Place::runtime) {
            EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, platform::Paths::privateFolderPermissions)
                << "a folder made for the lock is its owner's only";
        }
    }
}

} // namespace
