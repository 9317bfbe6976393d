// whisper-convert replacing an earlier variant folder, killed at each step that makes, removes,
// renames or flushes a file or folder: after every kill the folder under the variant's name is the
// earlier one or the new one, whole; the application's next start removes what the kill left beside
// it, and the next conversion completes.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/CoreML/Whisper/WhisperCheckpointGenerator.hpp"
#include "Platform/CoreML/Whisper/WhisperConverter.hpp"
#include "Platform/CoreML/Whisper/WhisperVariantManifest.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TarnwellInference/WhisperModelFolder.hpp"
#include "TestSupport/FixtureTokenizer.hpp"
#include "tools/tests/TracedCommand.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::WhisperVariantManifest;
using tarnwell::WhisperModelFolder::State;

// The calls that change which files and folders exist under which names, or put them on disk.
bool changesTheTree(unsigned long long call)
{
    switch (call) {
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_unlink:
    case SYS_unlinkat:
    case SYS_rmdir:
    case SYS_mkdir:
    case SYS_mkdirat:
    case SYS_fsync:
    case SYS_fdatasync:
        return true;
    default:
        return false;
    }
}

using Command = toolstest::TracedCommand;

struct Run {
    bool succeeded = false;
    int steps = 0; // stops at calls that change the tree, entries and returns counted apart
};

// Runs `command` under ptrace, every thread of it, and kills it at its `killAt`-th stop at a call
// that changes the tree, or lets it finish when it makes fewer.
Run traced(const Command& command, std::optional<int> killAt)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execve(command.argv()[0], command.argv(), command.envp());
        ::_exit(127);
    }
    Run run;
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return run;
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE);
    ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
    while (true) {
        const pid_t thread = ::waitpid(-1, &status, __WALL);
        if (thread < 0) return run;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (thread == child) {
                run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
                return run;
            }
            continue;
        }
        int passOn = 0;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            user_regs_struct registers{};
            ::ptrace(PTRACE_GETREGS, thread, nullptr, &registers);
            if (changesTheTree(registers.orig_rax)) {
                if (killAt && run.steps == *killAt) ::kill(child, SIGKILL);
                ++run.steps;
            }
        } else if (WSTOPSIG(status) != SIGTRAP && WSTOPSIG(status) != SIGSTOP) {
            passOn = WSTOPSIG(status); // the program's own signals; clone events and new threads' stops are ours
        }
        ::ptrace(PTRACE_SYSCALL, thread, nullptr, reinterpret_cast<void*>(static_cast<long>(passOn)));
    }
}

fs::path checkpoint(const fs::path& folder, unsigned seed)
{
    platform::WhisperCheckpointGenerator{.dimensions = platform::WhisperDimensions::micro(), .seed = seed}.write(
        folder);
    return folder;
}

fs::path converted(const fs::path& checkpointFolder, const fs::path& outputRoot)
{
    return platform::WhisperConverter{.checkpoint = checkpointFolder,
                                      .tokenizerFolder = testsupport::fixtureTokenizerFolder()}
        .convert(outputRoot);
}

std::map<std::string, WhisperVariantManifest::Entry> manifestOf(const fs::path& folder)
{
    const auto manifest = WhisperVariantManifest::read(folder);
    return manifest ? manifest->files() : std::map<std::string, WhisperVariantManifest::Entry>{};
}

// The lock files of the variant folders stay; they hold nothing.
std::ptrdiff_t entriesIn(const fs::path& folder)
{
    return std::count_if(fs::directory_iterator(folder), fs::directory_iterator(), [](const fs::directory_entry& entry) {
        return entry.path().extension() != platform::WhisperConverter::lockFile({}, "x").extension();
    });
}

// Whether this file system swaps two folders in one step; where it cannot, the converter moves the
// old folder aside first, and a kill in between leaves no folder under the name.
bool swapsFolders(const fs::path& scratch)
{
    fs::create_directories(scratch / "a");
    fs::create_directories(scratch / "b");
    const bool swapped =
        ::renameat2(AT_FDCWD, (scratch / "a").c_str(), AT_FDCWD, (scratch / "b").c_str(), RENAME_EXCHANGE) == 0;
    fs::remove_all(scratch);
    return swapped;
}

TEST(WhisperConvertKill, AKilledReplacementLeavesTheEarlierOrTheNewFolderWholeAndTheNextOneCompletes)
{
    const platform::TemporaryDirectory scratch("convert-kill");
    const auto earlier = converted(checkpoint(scratch / "earlier-checkpoint", 3), scratch / "earlier");
    const auto newCheckpoint = checkpoint(scratch / "new-checkpoint", 4);
    const auto newManifest = manifestOf(converted(newCheckpoint, scratch / "reference"));
    const auto earlierManifest = manifestOf(earlier);
    ASSERT_FALSE(earlierManifest.empty());
    ASSERT_NE(earlierManifest, newManifest);

    // The application's models folder, so that its start-up clean-up finds what the kills leave.
    const auto dataRoot = scratch / "data";
    const auto variant = tarnwell::WhisperModelFolder::variantFolder(
        earlier.filename().string().substr(tarnwell::WhisperModelFolder::variantPrefix.size()), dataRoot);
    const auto models = variant.parent_path();
    const auto installEarlier = [&] {
        fs::remove_all(models);
        fs::create_directories(models);
        fs::copy(earlier, variant, fs::copy_options::recursive);
    };
    const Command convert({WHISPER_CONVERT_TOOL, newCheckpoint.string(), models.string(), "--tokenizer",
                           testsupport::fixtureTokenizerFolder().string()});

    installEarlier();
    const auto whole = traced(convert, std::nullopt);
    ASSERT_TRUE(whole.succeeded);
    ASSERT_EQ(manifestOf(variant), newManifest);

    int absent = 0;
    int leftBehind = 0;
    for (int step = 0; step < whole.steps; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step) + " of " + std::to_string(whole.steps));
        installEarlier();
        ASSERT_FALSE(traced(convert, step).succeeded);

        // The next start removes what the kill left beside the folder, and only that.
        leftBehind += entriesIn(models) > (fs::exists(variant) ? 1 : 0) ? 1 : 0;
        tarnwell::WhisperModelFolder::removeConversionLeftovers(dataRoot);
        EXPECT_EQ(entriesIn(models), fs::exists(variant) ? 1 : 0) << "something left beside the folder";

        const auto state = tarnwell::WhisperModelFolder::state(variant);
        if (state == State::missing) {
            ++absent;
            continue;
        }
        ASSERT_EQ(state, State::complete) << "a folder under the variant's name that is not whole";
        const auto found = manifestOf(variant);
        EXPECT_TRUE(found == earlierManifest || found == newManifest);
        EXPECT_TRUE(WhisperVariantManifest::read(variant)->damagedFiles(variant).empty());
    }
    if (swapsFolders(scratch / "swap-probe")) {
        EXPECT_EQ(absent, 0) << "the folders are swapped in one step";
    }
    EXPECT_GT(leftBehind, 0) << "no kill left a folder behind to remove";

    // What the last kill left behind does not stand in the way of the next conversion.
    ASSERT_TRUE(traced(convert, std::nullopt).succeeded);
    EXPECT_EQ(manifestOf(variant), newManifest);
    EXPECT_TRUE(WhisperVariantManifest::read(variant)->damagedFiles(variant).empty());
    EXPECT_EQ(entriesIn(models), 1) << "nothing left beside it";
}

} // namespace
