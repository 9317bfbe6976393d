// The lock that keeps a second copy out, taken twice in one process as two copies would take it:
// each take opens the file afresh, so the second sees the first's lock.
#include "TarnwellMac/Main/SingleInstanceLock.hpp"
#include "TarnwellMac/Main/SingleInstanceLockError.hpp"

#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/AnotherUsersLocks.hpp"
#include "TestSupport/HeldLock.hpp"
#include "TestSupport/PipeRelease.hpp"
#include "TestSupport/ReadOnlyFolder.hpp"
#include "TestSupport/ScopedNoAccessOverride.hpp"
#include "TestSupport/TestFiles.hpp"

#include <gtest/gtest.h>

#include <list>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tarnwell::SingleInstanceLock;
using testsupport::AnotherUsersLocks;

constexpr auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
// A take is a few system calls; one that waits on what it finds never ends.
constexpr std::chrono::milliseconds takeLimit{10'000};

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
        bool linkedWhileHeld = false;
    } cases[] = {
        {"a writable folder: the first take makes the file", false, false, true},
        {"a read-only folder with the file there: locked through a read-only descriptor", true, true, true},
        {"a read-only folder without the file: no lock can be had, and none stops a start", false, true, false},
        {"the held file gains a second name (a hard-link backup of the data folder): it is still the running "
         "copy's lock, never replaced",
         false, false, true, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        platform::TemporaryDirectory folder{"lock-folder"};
        const auto file = folder / SingleInstanceLock::fileName;
        if (row.fileThere) {
            testsupport::writeFile(file, "");
            fs::permissions(file, ownerOnly);
        }
        std::optional<testsupport::ReadOnlyFolder> readOnly;
        if (row.readOnly) {
            readOnly.emplace(folder.path());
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
        platform::TemporaryDirectory backup{"backup"};
        if (row.linkedWhileHeld) {
            fs::create_hard_link(file, backup / SingleInstanceLock::fileName);
        }
        const auto second = SingleInstanceLock::take(file);
        EXPECT_EQ(!second, row.secondKeptOut);
        if (row.linkedWhileHeld) {
            EXPECT_EQ(fs::hard_link_count(file), 2u) << "the held file was swapped for a new one";
        }
    }
}

// Names of the entries in `folder`.
std::set<std::string> entryNames(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The lock's place holds an entry of the user's own or something else: a mistake, another program,
// or another user through a folder once open to others, could leave it. A lock file of the user's
// own is locked, narrowed to its owner; anything else is replaced by one, held, the entry itself
// removed and never what it points to; where it cannot be replaced, the take says why and the start
// stops. None waits: every take runs as the user's own copy, without root's power over modes.
TEST(SingleInstanceLockTest, ALockFileOthersCouldOpenIsNarrowedAndAnyOtherEntryReplaced)
{
    enum class Entry {
        ownFile,
        othersFile,
        hardLinkToOthersFile,
        hardLinkToOwnFile,
        linkToOwnFile,
        emptyFolder,
        fullFolder,
        pipe
    };
    enum class Outcome { kept, replaced, stops };
    constexpr auto everyone = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
    // A file's mode under the usual umask (022).
    constexpr auto usualFileMode = ownerOnly | fs::perms::group_read | fs::perms::others_read;
    const struct {
        const char* why;
        Entry entry;
        fs::perms mode;
        bool readOnlyFolder;
        Outcome outcome;
    } cases[] = {
        {"a lock file of the user's own open to everyone (0666): made the owner's only and held", Entry::ownFile,
         everyone, false, Outcome::kept},
        {"a lock file of the user's own that it may only read (0400): held, its mode left", Entry::ownFile,
         fs::perms::owner_read, false, Outcome::kept},
        {"another user's file by that name, which that user could hold: replaced", Entry::othersFile, everyone, false,
         Outcome::replaced},
        {"a hard link to another user's file, which that user could hold: the link goes, the file stays",
         Entry::hardLinkToOthersFile, everyone, false, Outcome::replaced},
        {"a hard link to a file of the user's own (0644): the link goes, the file keeps its mode under its other name",
         Entry::hardLinkToOwnFile, usualFileMode, false, Outcome::replaced},
        {"a symbolic link to a file of the user's own: the link goes, the file stays as it is", Entry::linkToOwnFile,
         everyone, false, Outcome::replaced},
        {"an empty folder: replaced", Entry::emptyFolder, fs::perms::owner_all, false, Outcome::replaced},
        {"a named pipe its owner may only read, whose open for reading would wait for a writer: replaced",
         Entry::pipe, fs::perms::owner_read, false, Outcome::replaced},
        {"a folder with something in it: nothing of it is removed, and the start stops", Entry::fullFolder,
         fs::perms::owner_all, false, Outcome::stops},
        {"a named pipe in a folder the user cannot write: it stays, and the start stops", Entry::pipe,
         fs::perms::owner_read, true, Outcome::stops},
    };
    {
        const testsupport::ScopedNoAccessOverride probe;
        if (!probe.modesBind()) {
            GTEST_SKIP() << "this thread cannot give up writing through file modes (capset refused)";
        }
    }
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        platform::TemporaryDirectory folder{"lock-folder"};
        platform::TemporaryDirectory elsewhere{"elsewhere"};
        const auto file = folder / SingleInstanceLock::fileName;
        const auto target = elsewhere / "notes";
        testsupport::writeFile(target, "what the link points to");
        fs::permissions(target, everyone);
        switch (row.entry) {
        case Entry::ownFile:
        case Entry::othersFile:
            testsupport::writeFile(file, "");
            break;
        case Entry::hardLinkToOthersFile:
        case Entry::hardLinkToOwnFile:
            fs::create_hard_link(target, file);
            break;
        case Entry::linkToOwnFile:
            fs::create_symlink(target, file);
            break;
        case Entry::emptyFolder:
            fs::create_directory(file);
            break;
        case Entry::fullFolder:
            fs::create_directory(file);
            testsupport::writeFile(file / "kept", "something of the user's");
            break;
        case Entry::pipe:
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
            break;
        }
        if (row.entry != Entry::linkToOwnFile) {
            fs::permissions(file, row.mode);
        }
        const auto othersFile = row.entry == Entry::othersFile ? file : target;
        if ((row.entry == Entry::othersFile || row.entry == Entry::hardLinkToOthersFile) &&
            !AnotherUsersLocks::giveToAnotherUser(othersFile)) {
            GTEST_SKIP() << "only root can make a file another user's (chown refused)";
        }
        struct stat targetBefore {};
        ASSERT_EQ(::stat(target.c_str(), &targetBefore), 0);
        struct stat entryBefore {};
        ASSERT_EQ(::lstat(file.c_str(), &entryBefore), 0);
        std::optional<testsupport::ReadOnlyFolder> readOnly;
        if (row.readOnlyFolder) {
            readOnly.emplace(folder.path());
        }

        bool taken = false;
        bool held = false;
        bool secondKeptOut = false;
        std::string stopped;
        const bool inTime = testsupport::endsWithinOrPipeReleased(takeLimit, file, [&] {
            // Root opens and renames through any mode: this thread gives that up, as the user's copy has it.
            const testsupport::ScopedNoAccessOverride asAUser;
            try {
                const auto lock = SingleInstanceLock::take(file);
                taken = lock.has_value();
                held = lock && lock->held();
                secondKeptOut = !SingleInstanceLock::take(file);
            } catch (const tarnwell::SingleInstanceLockError& error) {
                stopped = error.what();
            }
        });
        readOnly.reset();

        EXPECT_TRUE(inTime) << "the take waited on the entry";
        struct stat targetAfter {};
        ASSERT_EQ(::stat(target.c_str(), &targetAfter), 0) << "what the entry pointed to is gone";
        EXPECT_EQ(testsupport::readFile(target), "what the link points to");
        EXPECT_EQ(targetAfter.st_uid, targetBefore.st_uid);
        EXPECT_EQ(targetAfter.st_mode, targetBefore.st_mode);
        EXPECT_EQ(entryNames(folder.path()), std::set<std::string>{std::string(SingleInstanceLock::fileName)})
            << "nothing is left beside the lock's place";
        if (row.outcome == Outcome::stops) {
            EXPECT_FALSE(taken);
            EXPECT_NE(stopped.find(file.string() + " is not a lock file of this user's own and cannot be replaced"),
                      std::string::npos)
                << stopped;
            EXPECT_EQ(fs::symlink_status(file).type(),
                      row.entry == Entry::pipe ? fs::file_type::fifo : fs::file_type::directory);
            if (row.entry == Entry::fullFolder) {
                EXPECT_EQ(testsupport::readFile(file / "kept"), "something of the user's");
            }
            continue;
        }
        EXPECT_EQ(stopped, "");
        EXPECT_TRUE(taken) << "nothing holds the lock";
        EXPECT_TRUE(held) << "a second copy could run over the same data";
        EXPECT_TRUE(secondKeptOut) << "a second copy is not kept out";
        struct stat placed {};
        ASSERT_EQ(::lstat(file.c_str(), &placed), 0);
        EXPECT_TRUE(S_ISREG(placed.st_mode));
        EXPECT_EQ(placed.st_uid, ::geteuid());
        EXPECT_EQ(placed.st_nlink, 1u);
        EXPECT_EQ(placed.st_ino == entryBefore.st_ino, row.outcome == Outcome::kept)
            << "the entry was " << (row.outcome == Outcome::kept ? "replaced" : "kept");
        const auto modeAfter = row.outcome == Outcome::replaced || row.mode == everyone ? ownerOnly : row.mode;
        EXPECT_EQ(fs::perms(placed.st_mode) & fs::perms::all, modeAfter);
    }
}

// Every copy of the user's finds the same lock, whatever its environment: a runtime folder of the
// user's own or none, one shared with others where another user's copy holds a lock of this name,
// another user's, or a folder named "tarnwell-<uid>" in the temporary folder, where anyone can take a
// name. The lock is in the data folder, and nothing is made in the temporary folder. The runtime
// folder holds a second lock only when it is the user's own with mode 0700, as nobody else can hold
// a file there.
TEST(SingleInstanceLockTest, EveryStartTakesTheSameLockWhateverItsEnvironment)
{
    enum class Runtime { none, own, shared, othersUser, openToGroup, readOnly };
    const struct {
        const char* why;
        Runtime runtime;
        bool sessionLock;
    } environments[] = {
        {"no runtime folder", Runtime::none, false},
        {"a runtime folder of the user's own, mode 0700", Runtime::own, true},
        {"a shared runtime folder (1777) where another user's copy holds tarnwell.lock", Runtime::shared, false},
        {"another user's runtime folder", Runtime::othersUser, false},
        {"a runtime folder the group may read", Runtime::openToGroup, false},
        {"a read-only runtime folder (0500) with the lock file there", Runtime::readOnly, false},
    };
    platform::TemporaryDirectory temporary{"shared-temporary"};
    platform::TemporaryDirectory data{"data"};
    const auto squatted = temporary / ("tarnwell-" + std::to_string(::getuid()));
    fs::create_directory(squatted);
    if (!AnotherUsersLocks::giveToAnotherUser(squatted)) {
        GTEST_SKIP() << "only root can make a file another user's (chown refused)";
    }
    std::list<platform::TemporaryDirectory> runtimes;
    std::list<testsupport::HeldLock> othersCopies;
    std::list<testsupport::ReadOnlyFolder> readOnlyFolders;
    std::vector<platform::Env> envs;
    for (const auto& row : environments) {
        const auto& runtime = runtimes.emplace_back("runtime");
        const auto file = runtime / SingleInstanceLock::fileName;
        if (row.runtime == Runtime::shared) {
            fs::permissions(runtime.path(), fs::perms::all | fs::perms::sticky_bit);
            othersCopies.emplace_back(file);
            ASSERT_TRUE(AnotherUsersLocks::giveToAnotherUser(file));
        } else if (row.runtime == Runtime::othersUser) {
            ASSERT_TRUE(AnotherUsersLocks::giveToAnotherUser(runtime.path()));
        } else if (row.runtime == Runtime::openToGroup) {
            fs::permissions(runtime.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        } else if (row.runtime == Runtime::readOnly) {
            testsupport::writeFile(file, "");
            fs::permissions(file, ownerOnly);
            readOnlyFolders.emplace_back(runtime.path());
        }
        platform::Env::Values values{{"TMPDIR", temporary.path().string()},
                                     {"TARNWELL_DATA_ROOT", data.path().string()}};
        if (row.runtime != Runtime::none) {
            values["XDG_RUNTIME_DIR"] = runtime.path().string();
        }
        envs.push_back(platform::Env::fromMap(values));
    }
    // Root writes through any mode: this thread gives that up, as the user's own copy has it.
    const testsupport::ScopedNoAccessOverride asAUser;
    if (!asAUser.modesBind()) {
        GTEST_SKIP() << "this thread cannot give up writing through file modes (capset refused)";
    }

    const auto expected = data / "Tarnwell" / SingleInstanceLock::fileName;
    auto runtime = runtimes.begin();
    for (std::size_t first = 0; first < envs.size(); ++first, ++runtime) {
        SCOPED_TRACE(std::string("the first copy with ") + environments[first].why);
        EXPECT_EQ(SingleInstanceLock::sessionLocation(envs[first]),
                  environments[first].sessionLock ? std::optional(*runtime / SingleInstanceLock::fileName)
                                                  : std::nullopt);
        ASSERT_EQ(SingleInstanceLock::location(envs[first]), expected);
        const auto lock = SingleInstanceLock::take(SingleInstanceLock::location(envs[first]));
        ASSERT_TRUE(lock) << "another user's lock keeps this user's first copy out";
        EXPECT_TRUE(lock->held());
        for (std::size_t second = 0; second < envs.size(); ++second) {
            EXPECT_FALSE(SingleInstanceLock::take(SingleInstanceLock::location(envs[second])))
                << "a second copy with " << environments[second].why << " is not kept out";
        }
    }
    fs::remove(squatted);
    for (const auto& env : envs) {
        EXPECT_EQ(SingleInstanceLock::location(env), expected) << "the place moved when the other user's folder went";
    }
    EXPECT_FALSE(fs::exists(squatted)) << "nothing made in the temporary folder";
}

// A data folder an older build left open to others (0755, a mkdir under umask 022): another user
// may open it, and lock it, before the application makes it its owner's only. That user never keeps
// this user's copy out, nor opens the lock file, whether a start has made it yet or not.
TEST(SingleInstanceLockTest, AnotherUserWhoCouldReadTheDataFolderCannotOpenOrHoldTheLock)
{
    const struct {
        const char* why;
        bool madeByAnEarlierStart;
    } cases[] = {
        {"the first start: no lock file yet, the folder is all the other user can open", false},
        {"the lock file an earlier start made is there, in a folder open to others again", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        platform::TemporaryDirectory data{"data"};
        const auto folder = data / "Tarnwell";
        const auto file = folder / SingleInstanceLock::fileName;
        fs::create_directory(folder);
        fs::permissions(data.path(), AnotherUsersLocks::readableByAll);
        const auto env = platform::Env::fromMap({{"TARNWELL_DATA_ROOT", data.path().string()}});
        if (row.madeByAnEarlierStart) {
            ASSERT_TRUE(SingleInstanceLock::take(SingleInstanceLock::location(env)));
        }
        fs::permissions(folder, AnotherUsersLocks::readableByAll);

        const AnotherUsersLocks other({folder, file});
        if (!other.running()) {
            GTEST_SKIP() << "only root can start a process as another user";
        }
        ASSERT_TRUE(other.holds(folder)) << "the other user could not reach the data folder: the case is not set up";
        EXPECT_FALSE(other.holds(file)) << "another user opened the lock file";

        const auto lock = SingleInstanceLock::take(SingleInstanceLock::location(env));
        ASSERT_TRUE(lock) << "another user's lock keeps this user's copy out";
        EXPECT_TRUE(lock->held());
        EXPECT_FALSE(SingleInstanceLock::take(SingleInstanceLock::location(env))) << "a second copy is kept out";
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, ownerOnly);
        const AnotherUsersLocks later({file});
        EXPECT_FALSE(later.holds(file)) << "another user opened the lock file once it was made";
    }
}

} // namespace
