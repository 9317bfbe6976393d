// The lock that keeps a second copy out where no session bus answers, taken twice in one process as
// two copies would take it: each take opens the file afresh, so the second sees the first's lock.
#include "TarnwellMac/Main/SingleInstanceLock.hpp"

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

} // namespace
