// tarnwell-fetch-model beside another installation of the same model: two runs at once install
// one whole folder, the second waiting for the first, a damaged folder is left alone while another
// installs it, and the start's clean-up run while a fetch builds its folder leaves that folder to it.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/CoreML/Whisper/WhisperConverter.hpp"
#include "Platform/CoreML/Whisper/WhisperVariantManifest.hpp"
#include "Platform/Foundation/FileLock.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Quillon/tests/Support/CheckpointHub.hpp"
#include "TarnwellInference/WhisperModelFolder.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "TestSupport/TestFiles.hpp"
#include "tools/tests/BackgroundRun.hpp"
#include "tools/tests/FetchModelRun.hpp"
#include "tools/tests/TracedCommand.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view waitingLine = "Another process is installing ";

std::vector<std::string> endpointOf(const platform::HttpTestServer& hub)
{
    return {"--endpoint", hub.baseURL(), "small"};
}

void expectOneWholeFolder(const fs::path& folder)
{
    ASSERT_EQ(tarnwell::WhisperModelFolder::state(folder), tarnwell::WhisperModelFolder::State::complete);
    const auto manifest = platform::WhisperVariantManifest::read(folder);
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(manifest->damagedFiles(folder).empty()) << "files of two conversions mixed";
    for (const auto& entry : fs::directory_iterator(folder.parent_path())) {
        EXPECT_TRUE(entry.path() == folder || entry.path().extension() == ".lock")
            << entry.path() << " left beside the folder";
    }
}

// Two runs at once, both started while a third installation holds the model's lock: both say they
// wait, both end well, the checkpoint is fetched once and the folder is one conversion's, whole.
TEST(FetchModelLock, TwoRunsAtOnceInstallOneWholeFolder)
{
    const platform::TemporaryDirectory dataRoot("fetch-model-twice");
    const auto folder = tarnwell::WhisperModelFolder::variantFolder("small", dataRoot.path());
    platform::HttpTestServer hub;
    const quillon::testing::CheckpointHub checkpoint(hub, "small");
    fs::create_directories(folder.parent_path());
    auto installing = platform::FileLock::tryTake(
        platform::WhisperConverter::lockFile(folder.parent_path(), folder.filename().string()));
    ASSERT_TRUE(installing);

    toolstest::BackgroundRun first(dataRoot.path(), endpointOf(hub));
    toolstest::BackgroundRun second(dataRoot.path(), endpointOf(hub));
    ASSERT_TRUE(first.says(waitingLine)) << first.output();
    ASSERT_TRUE(second.says(waitingLine)) << second.output();
    installing.reset(); // both now race for the lock

    EXPECT_EQ(first.finish(), 0) << first.output();
    EXPECT_EQ(second.finish(), 0) << second.output();
    EXPECT_NE(first.output().find(folder.string() + " ("), std::string::npos) << first.output();
    EXPECT_NE(second.output().find(folder.string() + " ("), std::string::npos) << second.output();
    expectOneWholeFolder(folder);
    EXPECT_EQ(checkpoint.requestsFor("model.safetensors").size(), 1u) << "the second run made the model again";
}

// A damaged folder found while another process holds the model's lock (it may be writing the very
// files that differ) is left as it is until the lock is free: nothing is removed before the run
// holds it. Then the run makes the model again.
TEST(FetchModelLock, NothingIsRemovedBeforeTheModelsLockIsHeld)
{
    const platform::TemporaryDirectory dataRoot("fetch-model-damaged-locked");
    const auto folder = tarnwell::WhisperModelFolder::variantFolder("small", dataRoot.path());
    platform::HttpTestServer hub;
    const quillon::testing::CheckpointHub checkpoint(hub, "small");
    ASSERT_EQ(toolstest::fetchModel(dataRoot.path(), "--endpoint " + hub.baseURL() + " small").status, 0);
    // Weights of their full length not yet written, as a writer may leave them part way.
    const auto weights = folder / "TextDecoder.mlmodelc" / "weights.bin";
    const std::string unwritten(fs::file_size(weights), '\0');
    testsupport::writeFile(weights, unwritten);
    auto installing = platform::FileLock::tryTake(
        platform::WhisperConverter::lockFile(folder.parent_path(), folder.filename().string()));
    ASSERT_TRUE(installing);

    toolstest::BackgroundRun run(dataRoot.path(), endpointOf(hub));
    ASSERT_TRUE(run.says(waitingLine)) << run.output();
    EXPECT_TRUE(testsupport::readFile(weights) == unwritten) << "removed while another process held the lock";
    installing.reset();

    EXPECT_EQ(run.finish(), 0) << run.output();
    EXPECT_NE(run.output().find(folder.string() + " is damaged: making it again"), std::string::npos) << run.output();
    expectOneWholeFolder(folder);
}

using Command = toolstest::TracedCommand;

// The NUL-ended text at `address` in a stopped thread.
std::string textOf(pid_t thread, unsigned long long address)
{
    std::string text;
    while (text.size() < 4096) {
        errno = 0;
        const long word = ::ptrace(PTRACE_PEEKDATA, thread, address + text.size(), nullptr);
        if (errno != 0) return text;
        const auto* bytes = reinterpret_cast<const char*>(&word);
        for (std::size_t i = 0; i < sizeof word; ++i) {
            if (bytes[i] == '\0') return text;
            text += bytes[i];
        }
    }
    return text;
}

// The folder a mkdir or mkdirat entered by a stopped thread makes; none for other calls.
std::optional<fs::path> madeFolder(pid_t thread, const user_regs_struct& registers)
{
    if (registers.orig_rax == SYS_mkdir) return textOf(thread, registers.rdi);
    if (registers.orig_rax == SYS_mkdirat) return textOf(thread, registers.rsi);
    return std::nullopt;
}

// Runs `command` under ptrace, every thread of it, and calls `whileHeld` once the folder `awaited`
// is made, with the thread that made it stopped there. Returns whether the program ended well.
bool runHeldAt(const Command& command, const fs::path& awaited, const std::function<void()>& whileHeld)
{
    // Its progress bar is of no interest here.
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execve(command.argv()[0], command.argv(), command.envp());
        ::_exit(127);
    }
    ::close(quiet);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return false;
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE);
    ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
    // Where each thread stands between a call's entry stop and its exit stop.
    enum class Call { outside, inside, makingAwaited };
    std::map<pid_t, Call> calls; // outside until a thread's first entry stop
    while (true) {
        const pid_t thread = ::waitpid(-1, &status, __WALL);
        if (thread < 0) return false;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (thread == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            continue;
        }
        int passOn = 0;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            Call& call = calls[thread];
            if (call == Call::outside) {
                user_regs_struct registers{};
                ::ptrace(PTRACE_GETREGS, thread, nullptr, &registers);
                call = madeFolder(thread, registers) == awaited ? Call::makingAwaited : Call::inside;
            } else if (std::exchange(call, Call::outside) == Call::makingAwaited) {
                whileHeld();
            }
        } else if (WSTOPSIG(status) != SIGTRAP && WSTOPSIG(status) != SIGSTOP) {
            passOn = WSTOPSIG(status); // the program's own signals; clone events and new threads' stops are ours
        }
        ::ptrace(PTRACE_SYSCALL, thread, nullptr, reinterpret_cast<void*>(static_cast<long>(passOn)));
    }
}

// The start's clean-up while a fetch has just made the folder it converts in: the fetch holds the
// model's lock, so the clean-up leaves the folder, and the fetch installs the model.
TEST(FetchModelLock, TheStartsCleanUpLeavesTheFolderARunningFetchBuilds)
{
    const platform::TemporaryDirectory dataRoot("fetch-model-clean-up");
    const auto folder = tarnwell::WhisperModelFolder::variantFolder("small", dataRoot.path());
    const auto building =
        platform::WhisperConverter::buildingFolder(folder.parent_path(), folder.filename().string());
    platform::HttpTestServer hub;
    const quillon::testing::CheckpointHub checkpoint(hub, "small");
    const Command fetch({toolstest::fetchModelTool(), "--endpoint", hub.baseURL(), "small"},
                        {"TARNWELL_DATA_ROOT=" + dataRoot.path().string()});

    std::optional<bool> kept;
    const bool installed = runHeldAt(fetch, building, [&] {
        tarnwell::WhisperModelFolder::removeConversionLeftovers(dataRoot.path());
        kept = fs::exists(building);
    });
    ASSERT_TRUE(kept) << "the fetch never made " << building;
    EXPECT_TRUE(*kept) << "the clean-up removed the folder a running fetch builds";
    EXPECT_TRUE(installed);
    expectOneWholeFolder(folder);
}

} // namespace
