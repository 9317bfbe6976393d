// The speech model as the application binary meets it at start, on a private X display.
#include "Platform/CoreML/Whisper/WhisperCheckpointGenerator.hpp"
#include "Platform/CoreML/Whisper/WhisperConverter.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TarnwellInference/WhisperModelFolder.hpp"
#include "TestSupport/Desktop/ApplicationScreen.hpp"
#include "TestSupport/Desktop/RunningApplication.hpp"
#include "TestSupport/FixtureTokenizer.hpp"
#include "TestSupport/TestFiles.hpp"

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using desktop_test::AppWindow;
using desktop_test::RunningApplication;
using desktop_test::Screen;
using desktop_test::titled;

namespace fs = std::filesystem;

// A random-weight micro Whisper converted into the "small" model's folder under `dataRoot`.
fs::path installSmallModel(const fs::path& dataRoot)
{
    const platform::TemporaryDirectory scratch("desktop-micro-whisper");
    platform::WhisperCheckpointGenerator{.dimensions = platform::WhisperDimensions::micro(), .seed = 7}.write(
        scratch / "checkpoint");
    const auto folder = tarnwell::WhisperModelFolder::variantFolder("small", dataRoot);
    fs::create_directories(folder.parent_path());
    const auto converted = platform::WhisperConverter{.checkpoint = scratch / "checkpoint",
                                                      .tokenizerFolder = testsupport::fixtureTokenizerFolder()}
                               .convert(scratch / "models");
    fs::rename(converted, folder);
    return folder;
}

// A disk block of the decoder's weights lost to zeros keeps every length: the model passes the
// start-up check and loads, and the digests read after the load find it. The application unloads
// it and its model panel says the model is damaged, with Retry.
TEST(DesktopSpeechModelTest, WeightsZeroedAtTheirLengthAreReportedDamagedAfterTheLoad)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    const platform::TemporaryDirectory dataRoot("desktop-damaged-model");
    const auto weights = installSmallModel(dataRoot.path()) / "TextDecoder.mlmodelc" / "weights.bin";
    auto bytes = testsupport::readFile(weights);
    std::fill(bytes.begin() + 4096, bytes.begin() + 8192, '\0');
    testsupport::writeFile(weights, bytes);

    RunningApplication app(*desktop, std::nullopt, {}, {"TARNWELL_DATA_ROOT=" + dataRoot.path().string()});
    ASSERT_TRUE(screen.waitFor([](const AppWindow& w) { return titled(w, "History"); })) << "no main window";
    EXPECT_TRUE(app.waitForOutput("[App] The speech model on disk is damaged — unloaded, waiting for Retry", 60s))
        << testsupport::readFile(dataRoot / "Kestrane" / "logs" / "kestrane.log");
    EXPECT_TRUE(screen.waitFor([](const AppWindow& w) { return w.width == 300; }, 15s)) << "no model panel";
    const auto log = testsupport::readFile(dataRoot / "Kestrane" / "logs" / "kestrane.log");
    EXPECT_NE(log.find("[App] Dictation engine ready"), std::string::npos) << "loaded before the digests were read";
    EXPECT_FALSE(fs::exists(weights)) << "the damaged file is removed, so a retry fetches the model again";
}

} // namespace
