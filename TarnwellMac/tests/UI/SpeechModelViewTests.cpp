// The shell fixture first: Qt's keyword macros must not reach the logging headers.
#include "TarnwellMac/tests/Shell/ShellFixture.hpp"

#include "OffscreenApplication.hpp"
#include "Screenshot.hpp"

#include "Platform/Runtime/ThreadPool.hpp"
#include "Quillon/tests/Support/CheckpointHub.hpp"
#include "TarnwellInference/WhisperEngine.hpp"
#include "TarnwellMac/App/SpeechModelStartup.hpp"
#include "TarnwellMac/App/WhisperModelLoader.hpp"
#include "TarnwellMac/App/ByteCountFormat.hpp"
#include "TarnwellMac/UI/Settings/SpeechModelView.hpp"
#include "TarnwellMac/UI/Shared/ModelStatusOverlayView.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

using Display = SpeechModelViewModel::Display;
using Progress = SpeechModelViewModel::Progress;
using Action = SpeechModelViewModel::Action;

// Reads as "483.6 MB" in decimal units, the figure the Ready texts below expect. The "486 MB on
// disk" of the not-installed footer does not follow from it: that row gets this same size and
// still expects 486.
constexpr std::int64_t smallModelBytes = 483'600'000;

// Takes the place of measuring the model folder, so that the texts do not depend on a real
// download. An empty optional means there is no folder to measure, which one row below supplies
// with its own lambda.
std::optional<std::int64_t> sizeOnDisk()
{
    return smallModelBytes;
}

TEST(SpeechModelViewTest, EachModelStateHasItsTexts)
{
    // `size` is a callable for each row, so a row can pair the same status with a measured or a
    // missing folder. `expected` lists colour, label, subtitle, kind of bar, bar value, button
    // action and footer, in that order.
    struct Case {
        const char* why;
        LocalModelStatus status;
        SpeechModelViewModel::SizeOnDisk size;
        Display expected;
    };
    // The percentage text is rounded while the bar keeps the fraction: 0.125 is 12.5 percent and
    // reads 13%, 0.999 reads 100% with the bar still at 0.999. Only a fraction past the end is
    // cut, 1.5 to 1. With no fraction known, the bar is determinate at 0, not indeterminate as in
    // preparing.
    const Case cases[] = {
        {"before any download",
         LocalModelStatus::notInstalled(),
         sizeOnDisk,
         {StateColour::secondary, "Not installed", "Not downloaded. Offline dictation unavailable.", Progress::none, 0,
          Action::download, "970 MB download, 486 MB on disk, one time. Dictation already works online without it."}},
        {"the file list is not known yet: an empty bar",
         LocalModelStatus::downloading(std::nullopt),
         sizeOnDisk,
         {StateColour::blue, "Downloading", "Downloading… resolving file list", Progress::determinate, 0, Action::none,
          "Dictation keeps working online while this downloads."}},
        {"halves round away from zero",
         LocalModelStatus::downloading(0.125),
         sizeOnDisk,
         {StateColour::blue, "Downloading", "Downloading… 13%", Progress::determinate, 0.125, Action::none,
          "Dictation keeps working online while this downloads."}},
        {"almost done reads 100 while still downloading",
         LocalModelStatus::downloading(0.999),
         sizeOnDisk,
         {StateColour::blue, "Downloading", "Downloading… 100%", Progress::determinate, 0.999, Action::none,
          "Dictation keeps working online while this downloads."}},
        {"a report past the end keeps the bar full",
         LocalModelStatus::downloading(1.5),
         sizeOnDisk,
         {StateColour::blue, "Downloading", "Downloading… 100%", Progress::determinate, 1, Action::none,
          "Dictation keeps working online while this downloads."}},
        {"preparing has an indeterminate bar",
         LocalModelStatus::preparing(),
         sizeOnDisk,
         {StateColour::blue, "Preparing", "Preparing… finishing setup on this computer", Progress::indeterminate, 0,
          Action::none, "Dictation keeps working online while this finishes."}},
        {"ready with the folder measured",
         LocalModelStatus::ready(),
         sizeOnDisk,
         {StateColour::green, "Ready", "Ready, 483.6 MB on disk", Progress::none, 0, Action::none,
          "Dictation works both online and offline."}},
        {"ready but the folder is gone",
         LocalModelStatus::ready(),
         [] { return std::optional<std::int64_t>(); },
         {StateColour::green, "Ready", "Ready", Progress::none, 0, Action::none,
          "Dictation works both online and offline."}},
        {"a failure shows its own message",
         LocalModelStatus::downloadFailed("Download failed: hub answered 503"),
         sizeOnDisk,
         {StateColour::orange, "Failed", "Download failed: hub answered 503", Progress::none, 0, Action::retry,
          "Dictation still works online. Retry to enable offline dictation again."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(SpeechModelViewModel::display(c.status, c.size), c.expected);
    }
}

TEST(SpeechModelViewTest, SizesReadAsFileSizesInDecimalUnits)
{
    struct Case {
        const char* why;
        std::int64_t bytes;
        std::string text;
    };
    // The unit is chosen after rounding: 999'960'000 is 999.96 MB, which at one decimal would be
    // 1000.0 MB, so it reads 1 GB. 1'499 is 1.499 KB and loses its fraction. 470'000'000 tells
    // decimal from binary units, since it would be about 448 MB when divided by 1024 twice.
    const Case cases[] = {
        {"an empty folder", 0, "Zero KB"},
        {"one byte is singular", 1, "1 byte"},
        {"under a kilobyte in bytes", 999, "999 bytes"},
        {"kilobytes are whole", 1'499, "1 KB"},
        {"a kilobyte is a thousand bytes", 12'000, "12 KB"},
        {"megabytes keep one decimal", 483'640'000, "483.6 MB"},
        {"a whole megabyte figure drops the decimal", 470'000'000, "470 MB"},
        {"rounding up crosses into the next unit", 999'960'000, "1 GB"},
        {"gigabytes keep two decimals", 1'234'567'890, "1.23 GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(ByteCountFormat::file(c.bytes), c.text);
    }
}

// A load ends in one of two ways, ready or failed; every other state counts as not ended. It looks
// only at the present state, so a failure left by an earlier load is settled too, and a caller who
// starts a new load has to wait for a new report as well.
bool settled(const DictationManager& dictation)
{
    const auto kind = dictation.localModelStatus.get().kind;
    return kind == LocalModelStatus::Case::ready || kind == LocalModelStatus::Case::failed;
}

// The screen over the application's controller, wired to the real model loader against a loopback
// hub as start-up wires it.
struct DownloadFixture {
    // Members are built in this order and destroyed in reverse. The loader takes the pool, the
    // hub's address and the fixture's usage, so all three come before it, and `shown` comes before
    // the subscription whose callback writes to it.
    platform::ThreadPool pool{2};
    ShellFixture f;
    platform::HttpTestServer hub;
    WhisperModelLoader loader{f.root.path() / "data", hub.baseURL(), f.usage, pool};
    std::shared_ptr<DictationManager> dictation = f.makeDictation();
    // The size is measured in the same data folder the loader was given, at the moment the model
    // asks, so the Ready text tells of what the download really left there.
    SpeechModelViewModel model{
        *dictation,
        [this] { return WhisperEngine::cachedModelSizeBytes(WhisperModelLoader::modelName, f.root.path() / "data"); }};
    // Each display published after the subscription, in order. The state at the time of
    // subscribing is not among them: the download test finds the first download report at the
    // front without clearing the list.
    std::vector<Display> shown;
    platform::Published<Display>::Subscription subscription =
        model.shown.subscribe([this](const Display& display) { shown.push_back(display); });

    DownloadFixture() { SpeechModelStartup::installCallbacks({f.main, f.clock, f.defaults, loader}, dictation); }
    // Presses the screen's button and waits until the loading it starts has ended.
    void pressAndSettle()
    {
        // Counted before the press so that a report made during it is not missed. On a retry the
        // state is still failed right after the press, so waiting for `settled` alone would return
        // before the new load had begun.
        const std::size_t before = shown.size();
        model.press();
        f.settleUntil([&] { return shown.size() > before && settled(*dictation); });
    }
};

TEST(SpeechModelViewTest, DownloadDrivesTheRealDownloadThroughEachStage)
{
    DownloadFixture d;
    // Puts the model on the hub; without it the same press ends in a failed download, as the retry
    // test shows. Declared after the fixture, it goes before the hub it refers to.
    quillon::testing::CheckpointHub checkpoint(d.hub, "small");
    ASSERT_EQ(d.model.shown.get().action, Action::download);

    d.pressAndSettle();

    // An assertion that stops the test, because the front and the last but one report are read
    // below; with a single report, `size() - 2` would wrap round to a huge index.
    ASSERT_GE(d.shown.size(), 3u);
    EXPECT_EQ(d.shown.front().subtitle, "Downloading… resolving file list");
    // The percentages rise to the end of the download, then the model is prepared and ready.
    double last = 0;
    // Equal neighbours are allowed, as the first report stands at 0 like `last`. The label is
    // checked because the preparing and ready displays carry a progress value of 0, which would
    // look like a fall after 1.0.
    for (const Display& display : d.shown) {
        if (display.label == "Downloading") {
            EXPECT_GE(display.progressValue, last);
            last = display.progressValue;
        }
    }
    EXPECT_EQ(last, 1.0);
    EXPECT_EQ(d.shown[d.shown.size() - 2].label, "Preparing");
    // The expected text is made from the folder as it is now, so the test holds whatever size the
    // hub's checkpoint has.
    const auto bytes = WhisperEngine::cachedModelSizeBytes(WhisperModelLoader::modelName, d.f.root.path() / "data");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(d.model.shown.get().subtitle, "Ready, " + ByteCountFormat::file(*bytes) + " on disk");
    EXPECT_EQ(d.model.shown.get().action, Action::none);
    EXPECT_EQ(d.f.defaults.string(SpeechModelStartup::consentKey), "granted");
}

TEST(SpeechModelViewTest, RetryAfterAFailedDownloadLoadsAgain)
{
    DownloadFixture d;
    d.pressAndSettle(); // the hub has no model yet
    ASSERT_EQ(d.model.shown.get().label, "Failed");
    EXPECT_NE(
        d.model.shown.get().subtitle.find("Couldn't download the speech model: the model is not on the model hub."),
        std::string::npos)
        << d.model.shown.get().subtitle;
    ASSERT_EQ(d.model.shown.get().action, Action::retry);

    quillon::testing::CheckpointHub checkpoint(d.hub, "small");
    // Drops the first load's reports, so that the front is the first one of the retry. The wait in
    // `pressAndSettle` then counts from zero.
    d.shown.clear();
    d.pressAndSettle();
    // The screen leaves the failed state with the new loading's first report.
    EXPECT_EQ(d.shown.front().label, "Downloading");
    EXPECT_EQ(d.model.shown.get().label, "Ready");
}

// The screen over a controller with the shell fixture's own loader and a fixed size, so no hub or
// thread pool is needed. The application comes first because Qt allows no widget without one, and
// the view last because it is built on the model.
struct ScreenFixture {
    QApplication& application = offscreenApplication();
    ShellFixture f;
    std::shared_ptr<DictationManager> dictation = f.makeDictation();
    SpeechModelViewModel model{*dictation, sizeOnDisk};
    SpeechModelView view{model};

    // The fixture does not show the view, so `isVisible` would be false for every child.
    // `isVisibleTo` asks whether the child would appear if the view did. Both helpers use the
    // result of `findChild` unchecked: the name must be that of an existing child.
    bool shows(const char* name) { return view.findChild<QWidget*>(name)->isVisibleTo(&view); }
    QString text(const char* name) { return view.findChild<QLabel*>(name)->text(); }
};

TEST(SpeechModelViewTest, TheScreenFollowsThePublishedStateAndItsButtonsReachTheController)
{
    ScreenFixture s;
    s.f.modelLoader.fractions = {0.5};
    SpeechModelStartup::installCallbacks({s.f.main, s.f.clock, s.f.defaults, s.f.modelLoader}, s.dictation);
    EXPECT_EQ(s.text("title"), "Speech Model");
    EXPECT_EQ(s.text("statusLabel"), "Not installed");
    EXPECT_TRUE(s.shows("downloadButton"));
    EXPECT_FALSE(s.shows("progress"));
    saveScreenshot(s.view, "speech-model-not-installed");

    s.view.findChild<QPushButton*>("downloadButton")->click();
    // Runs the queued work without moving the clock, so the load is seen halfway, at its one
    // reported fraction of 0.5. It ends only when the clock is advanced further down.
    s.f.main.runUntilIdle();
    EXPECT_EQ(s.text("statusSubtitle"), "Downloading… 50%");
    EXPECT_TRUE(s.shows("progress"));
    // The bar counts in thousandths: 0.5 gives 500.
    EXPECT_EQ(s.view.findChild<QProgressBar*>("progress")->value(), 500);
    EXPECT_FALSE(s.shows("downloadButton"));
    saveScreenshot(s.view, "speech-model-downloading");

    // Set by hand, and checked without running the main queue: a published state reaches the
    // widgets within the assignment. A progress bar whose minimum and maximum are both 0 is Qt's
    // busy indicator.
    s.dictation->localModelStatus = LocalModelStatus::preparing();
    EXPECT_EQ(s.view.findChild<QProgressBar*>("progress")->maximum(), 0);
    saveScreenshot(s.view, "speech-model-preparing");
    s.f.advance(5s);
    EXPECT_EQ(s.text("statusSubtitle"), "Ready, 483.6 MB on disk");
    EXPECT_FALSE(s.shows("progress"));
    EXPECT_FALSE(s.shows("downloadButton"));
    EXPECT_FALSE(s.shows("retryButton"));
    saveScreenshot(s.view, "speech-model-ready");

    s.dictation->localModelStatus = LocalModelStatus::loadFailed("The speech model could not be loaded.");
    EXPECT_EQ(s.text("statusLabel"), "Failed");
    EXPECT_EQ(s.text("footer"), "Dictation still works online. Retry to enable offline dictation again.");
    saveScreenshot(s.view, "speech-model-failed");
    // The Download click has already counted as a load, so Retry is measured as a difference.
    const int loadsBefore = s.f.modelLoader.loads;
    s.view.findChild<QPushButton*>("retryButton")->click();
    s.f.advance(5s);
    EXPECT_EQ(s.f.modelLoader.loads, loadsBefore + 1);
    EXPECT_EQ(s.text("statusLabel"), "Ready");
}

// A double press, or a press on the status panel and one on the screen, before the first load has
// reported anything (the screen still offers its button) starts one load: two would race on one
// download and one conversion folder. The hub counts the loads by their file listings.
TEST(SpeechModelViewTest, TwoPressesWhileALoadRunsStartOneLoad)
{
    // Called for its effect: `DownloadFixture`, unlike `ScreenFixture`, makes no application, and
    // the widgets below need one.
    offscreenApplication();
    enum class Button { screenDownload, screenRetry, panelRetry };
    struct Presses {
        const char* why;
        bool afterAFailedLoad;
        Button first;
        Button second;
    };
    const Presses cases[] = {
        {"a double click on Download", false, Button::screenDownload, Button::screenDownload},
        {"a double click on Retry", true, Button::screenRetry, Button::screenRetry},
        {"Retry on the panel, then on the screen", true, Button::panelRetry, Button::screenRetry},
    };
    for (const Presses& presses : cases) {
        SCOPED_TRACE(presses.why);
        DownloadFixture d;
        SpeechModelView screen(d.model);
        ModelStatusOverlayView panel(*d.dictation);
        if (presses.afterAFailedLoad) {
            d.pressAndSettle(); // the hub has no model yet
            ASSERT_EQ(d.model.shown.get().label, "Failed");
        }
        // Made only after the failed load of the Retry rows, so that load finds no model and the
        // pressed one can reach Ready.
        quillon::testing::CheckpointHub checkpoint(d.hub, "small");
        const auto listings = [&] {
            return std::ranges::count_if(d.hub.requests(), [&](const auto& request) {
                return request.path == "/api/models/" + checkpoint.repo() + "/revision/main";
            });
        };
        // The failed load may have asked for the listing as well, so only requests after this
        // point are counted.
        const auto before = listings();
        const auto owner = [&](Button button) -> QWidget& {
            return button == Button::panelRetry ? static_cast<QWidget&>(panel) : screen;
        };
        // The panel and the screen both have a child named "retryButton", so the search has to
        // start from the widget that owns the button meant.
        const auto find = [&](Button button) {
            return owner(button).findChild<QPushButton*>(button == Button::screenDownload ? "downloadButton"
                                                                                          : "retryButton");
        };
        find(presses.first)->click();
        // No queued work is run between the two clicks. The check matters because `click` also
        // works on a hidden button: without it, the second press could be one that no user can
        // make.
        EXPECT_TRUE(find(presses.second)->isVisibleTo(&owner(presses.second)))
            << "the second press is one the screen still offers";
        find(presses.second)->click();
        d.f.settleUntil([&] { return d.model.shown.get().label == "Ready"; });
        EXPECT_EQ(listings() - before, 1);
    }
}

} // namespace
} // namespace tarnwell::test
