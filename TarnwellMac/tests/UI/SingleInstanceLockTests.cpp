// The lock that keeps a second copy out where no session bus answers, taken twice in one process as
// two copies would take it: each take opens the file afresh, so the second sees the first's lock.
#include "TarnwellMac/Main/SingleInstanceLock.hpp"

#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/HeldLock.hpp"
#include "TestSupport/ReadOnlyFolder.hpp"
#include "TestSupport/ScopedNoAccessOverride.hpp"
#include "TestSupport/TestFiles.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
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

using testsupport::HeldLock;

// The runtime folder holds the lock only when it is the user's own with mode 0700; anywhere else
// the lock is the data folder itself, which nobody else can make, hold or remove, read-only or not.
// The temporary folder, where anyone can take a name, is never used: whatever comes and goes there,
// each copy finds the same place.
TEST(SingleInstanceLockTest, TheLockIsInAFolderOfTheUsersOwnThatNobodyElseCanSpoil)
{
    enum class Runtime { none, own, shared, othersUser, openToGroup };
    enum class Place { runtime, data };
    const struct {
        const char* why;
        Runtime runtime;
        bool dataReadOnly;
        Place expected;
    } cases[] = {
        {"a runtime folder of the user's own, mode 0700", Runtime::own, false, Place::runtime},
        {"a shared runtime folder (1777) where another user's copy holds tarnwell.lock", Runtime::shared, false,
         Place::data},
        {"another user's runtime folder", Runtime::othersUser, false, Place::data},
        {"a runtime folder the group may read", Runtime::openToGroup, false, Place::data},
        {"no runtime folder, another user's folder named tarnwell-<uid> in the temporary folder", Runtime::none, false,
         Place::data},
        {"the same, with the data folder read-only: the folder locks without a file", Runtime::none, true,
         Place::data},
    };
    constexpr uid_t anotherUser = 65534;
    const uid_t other = ::getuid() == anotherUser ? 0 : anotherUser;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        platform::TemporaryDirectory runtime{"runtime"};
        platform::TemporaryDirectory temporary{"shared-temporary"};
        platform::TemporaryDirectory data{"data"};
        const auto squatted = temporary / ("tarnwell-" + std::to_string(::getuid()));
        fs::create_directory(squatted);
        if (::chown(squatted.c_str(), other, ::getgid()) != 0) {
            GTEST_SKIP() << "only root can make a file another user's (chown refused)";
        }
        std::optional<HeldLock> othersCopy;
        if (row.runtime == Runtime::shared) {
            fs::permissions(runtime.path(), fs::perms::all | fs::perms::sticky_bit);
            othersCopy.emplace(runtime / SingleInstanceLock::fileName);
            ASSERT_EQ(::chown((runtime / SingleInstanceLock::fileName).c_str(), other, ::getgid()), 0);
        } else if (row.runtime == Runtime::othersUser) {
            ASSERT_EQ(::chown(runtime.path().c_str(), other, ::getgid()), 0);
        } else if (row.runtime == Runtime::openToGroup) {
            fs::permissions(runtime.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        }
        const auto dataFolder = data / "Tarnwell";
        fs::create_directory(dataFolder);
        std::optional<testsupport::ReadOnlyFolder> readOnly;
        if (row.dataReadOnly) {
            readOnly.emplace(dataFolder);
        }
        platform::Env::Values values{{"TMPDIR", temporary.path().string()},
                                     {"TARNWELL_DATA_ROOT", data.path().string()}};
        if (row.runtime != Runtime::none) {
            values["XDG_RUNTIME_DIR"] = runtime.path().string();
        }
        const auto env = platform::Env::fromMap(values);
        const fs::path expected = row.expected == Place::runtime ? runtime / SingleInstanceLock::fileName : dataFolder;
        const testsupport::ScopedNoAccessOverride asAUser;
        if (!asAUser.modesBind()) {
            GTEST_SKIP() << "this thread cannot give up writing through file modes (capset refused)";
        }

        const auto location = SingleInstanceLock::location(env);
        ASSERT_EQ(location, expected);
        const auto first = SingleInstanceLock::take(location);
        ASSERT_TRUE(first) << "another user's lock keeps this user's first copy out";
        EXPECT_TRUE(first->held());
        fs::remove(squatted);
        EXPECT_EQ(SingleInstanceLock::location(env), location) << "the place moved when the other user's folder went";
        EXPECT_FALSE(SingleInstanceLock::take(SingleInstanceLock::location(env))) << "a second copy is kept out";
        EXPECT_FALSE(fs::exists(squatted)) << "nothing made in the temporary folder";
    }
}

} // namespace
