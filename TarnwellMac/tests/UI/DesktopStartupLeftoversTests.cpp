// What kills leave behind, as the application binary meets it at start on a private X display.
#include "Platform/CoreML/Whisper/WhisperConverter.hpp"
#include "Platform/Foundation/FileLock.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TarnwellInference/WhisperModelFolder.hpp"
#include "TestSupport/Desktop/ApplicationScreen.hpp"
#include "TestSupport/Desktop/RunningApplication.hpp"
#include "TestSupport/TestFiles.hpp"

namespace {

using namespace std::chrono_literals;
using desktop_test::AppWindow;
using desktop_test::Clock;
using desktop_test::RunningApplication;
using desktop_test::Screen;
using desktop_test::titled;

namespace fs = std::filesystem;

// Whether the application's log holds `text` within `limit`.
bool logged(const fs::path& dataRoot, const std::string& text, std::chrono::milliseconds limit)
{
    const auto log = dataRoot / "Kestrane" / "logs" / "kestrane.log";
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        std::error_code error;
        if (fs::exists(log, error) && testsupport::readFile(log).find(text) != std::string::npos) return true;
        desktop_test::pauseBetweenLooks(100ms);
    }
    return false;
}

// Saves killed before their rename left their temporary files, one holding a secret: the start
// removes them from every folder written that way and nothing else. A conversion killed earlier
// left a model folder behind, and another process is installing a second model right now: the start
// removes the first and leaves the second's folder to it.
TEST(DesktopStartupLeftoversTest, TheStartRemovesWhatKilledSavesLeftAndLeavesARunningInstallation)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    const platform::TemporaryDirectory dataRoot("startup-leftovers-data");
    const platform::TemporaryDirectory configRoot("startup-leftovers-config");
    const auto data = dataRoot / "Tarnwell";
    const auto models = tarnwell::WhisperModelFolder::variantFolder("small", dataRoot.path()).parent_path();
    const fs::path interrupted[] = {
        data / ".keychain.json.aZ09xQ",
        data / ".vocabulary_draft.json.k3Xq9Z",
        configRoot / "kestrane" / ".standard.json.Qw12Er",
        tarnwell::WhisperModelFolder::downloadBase(dataRoot.path()) / ".CACHEDIR.TAG.Zx98Cv",
    };
    for (const auto& file : interrupted) testsupport::writeFile(file, "{\"secret\": \"sk-live\"}");
    const auto notOurs = data / ".keychain.json.bak";
    testsupport::writeFile(notOurs, "kept");
    const auto building = [&](std::string_view model) {
        return platform::WhisperConverter::buildingFolder(
            models, std::string(tarnwell::WhisperModelFolder::variantPrefix) + std::string(model));
    };
    testsupport::writeFile(building("tiny") / "tokenizer.json", "{}");
    testsupport::writeFile(building("small") / "tokenizer.json", "{}");
    const auto installing = platform::FileLock::tryTake(platform::WhisperConverter::lockFile(
        models, std::string(tarnwell::WhisperModelFolder::variantPrefix) + "small"));
    ASSERT_TRUE(installing);

    RunningApplication app(*desktop, std::nullopt, {},
                           {"TARNWELL_DATA_ROOT=" + dataRoot.path().string(),
                            "XDG_CONFIG_HOME=" + configRoot.path().string()});
    ASSERT_TRUE(screen.waitFor([](const AppWindow& w) { return titled(w, "History"); })) << "no main window";
    ASSERT_TRUE(logged(dataRoot.path(), "[WhisperEngine] Another process is installing", 60s));

    for (const auto& file : interrupted) EXPECT_FALSE(fs::exists(file)) << file << " outlived the start";
    EXPECT_TRUE(fs::exists(notOurs)) << "a file no save of ours names was removed";
    EXPECT_FALSE(fs::exists(building("tiny"))) << "a killed conversion's folder was kept";
    EXPECT_TRUE(fs::exists(building("small") / "tokenizer.json")) << "a running installation's folder was removed";
}

} // namespace
