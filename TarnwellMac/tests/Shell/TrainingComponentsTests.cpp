/*
 * Checks the training parts without training anything: how states compare, which folder the
 * orchestrator prepares when constructed, and which interpreter and scripts folder the runner
 * picks. Temporary folders stand in for the data root and the home folder, so the user's own files
 * play no part.
 */
#include "TarnwellMac/Training/MLXRunner.hpp"
#include "TarnwellMac/Training/TrainingOrchestrator.hpp"
#include "TarnwellMac/Training/TrainingState.hpp"

#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/ScopedUmask.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

TEST(TrainingStateTest, ValuesCompareByCaseAndPayload)
{
    EXPECT_EQ(TrainingState::training(0.5), TrainingState::training(0.5));
    EXPECT_NE(TrainingState::training(0.5), TrainingState::training(0.6));
    EXPECT_EQ(TrainingState::failed("disk full"), TrainingState::failed("disk full"));
    EXPECT_NE(TrainingState::failed("disk full"), TrainingState::failed("Disk full"));
    EXPECT_EQ(TrainingState::completed(3), TrainingState::completed(3));
    // The same number under another case is a different state, so comparing payloads alone would
    // not do.
    EXPECT_NE(TrainingState::completed(3), TrainingState::training(3));
    EXPECT_NE(TrainingState::idle(), TrainingState::checking());
}

TEST(TrainingOrchestratorTest, CreatesAnEmptyTrainingFolderAndStaysIdle)
{
    // Whatever the umask, the folders are the owner's only: another user could otherwise fill them.
    const testsupport::ScopedUmask open(000);
    platform::TemporaryDirectory root;
    TrainingOrchestrator orchestrator(nullptr, "http://127.0.0.1:1", "", root.path());

    const auto folder = root.path() / "Tarnwell" / "Training";
    EXPECT_EQ(orchestrator.trainingDir(), folder);
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    // The parent is checked too: both levels are created here, and a wide mode on either would
    // leave room for others under a umask of 000.
    for (const auto& made : {folder, folder.parent_path()}) {
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, platform::Paths::privateFolderPermissions) << made;
    }
    EXPECT_EQ(orchestrator.state.get(), TrainingState::idle());
    EXPECT_EQ(orchestrator.trigger().monitor, orchestrator.monitor());
    EXPECT_FALSE(orchestrator.trigger().lastCheckDate.has_value());
    EXPECT_FALSE(orchestrator.runner().process().has_value());
    EXPECT_EQ(orchestrator.monitor()->batteryLevel.get(), -1);
}

// Constructing the orchestrator must neither throw nor replace the file when the folder cannot be
// made.
TEST(TrainingOrchestratorTest, AFileInTheWayOfTheFolderIsLeftUntouched)
{
    platform::TemporaryDirectory root;
    fs::create_directories(root.path() / "Tarnwell");
    std::ofstream(root.path() / "Tarnwell" / "Training") << "keep me";

    TrainingOrchestrator orchestrator(nullptr, "http://127.0.0.1:1", "", root.path());

    std::ifstream kept(root.path() / "Tarnwell" / "Training");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
    EXPECT_EQ(orchestrator.state.get(), TrainingState::idle());
}

TEST(MLXRunnerTest, PrefersTheUserInterpreterAndFindsScriptsBesideTheSourceTree)
{
    platform::TemporaryDirectory home;
    // A made-up environment points HOME at the temporary folder, so an interpreter installed for
    // the real user cannot change the result.
    const auto env = platform::Env::fromMap({{"HOME", home.path().string()}});
    EXPECT_EQ(MLXRunner::choosePython(env), fs::path("/usr/bin/python3"));

    const auto userPython = home.path() / ".pyenv/versions/3.11.15/bin/python3";
    fs::create_directories(userPython.parent_path());
    // An empty file is enough, so the choice rests on the path being there and not on running it.
    std::ofstream(userPython) << "";
    EXPECT_EQ(MLXRunner::choosePython(env), userPython);

    // The build layout is recognised and its four levels bin, TarnwellMac, build and TarnwellMac
    // are dropped, which leaves /src/app. The path below lacks that layout, so the scripts folder
    // is appended to it as given.
    EXPECT_EQ(MLXRunner::chooseScriptsDir("/src/app/TarnwellMac/build/TarnwellMac/bin"),
              fs::path("/src/app/tarnwell-training"));
    EXPECT_EQ(MLXRunner::chooseScriptsDir("/opt/tarnwell/bin/tarnwell"),
              fs::path("/opt/tarnwell/bin/tarnwell/tarnwell-training"));
}

} // namespace
} // namespace tarnwell
