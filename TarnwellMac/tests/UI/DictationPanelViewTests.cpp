/*
 * Publishes states on a DictationManager and reads the panels back by object name: the text,
 * visibility and opacity of their parts. A view is built on the fixture's manager, and an
 * assignment to `hudState`, `recordingLimitText` or `modelStatusState` must have reached its
 * widgets by the next statement, as the tests run no event loop in between. Button tests go the
 * other way, from a click to a callback or a changed state. Tests about windows, focus, placement
 * and size go through QtDictationPanelHost, which is attached to the manager before it shows a
 * panel.
 */
#include "../App/DictationFixture.hpp"
#include "OffscreenApplication.hpp"

#include "TarnwellMac/UI/Shared/DictationHUDView.hpp"
#include "TarnwellMac/App/SpeechModelStartup.hpp"
#include "TarnwellMac/UI/Shared/ModelStatusOverlayView.hpp"
#include "TarnwellMac/UI/Shared/ProgressRing.hpp"
#include "TarnwellMac/UI/Shared/QtDictationPanelHost.hpp"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <iterator>
#include <set>
#include <span>

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

// A test declares its view or host after this fixture, so that it is destroyed first, while the
// manager it was given still exists.
struct PanelViewFixture : DictationFixture {
    QApplication& application = offscreenApplication();

    template <class W = QLabel>
    W* part(QWidget& view, const char* name)
    {
        // Searches the whole tree below `view`. EXPECT is used because gtest's ASSERT macros need
        // a function returning void; `shows` and `text` dereference the result, so the name must
        // exist in the view with the type asked for.
        W* found = view.findChild<W*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Asks whether the part would be visible if `view` were, so a view can be checked without ever
    // being shown.
    bool shows(QWidget& view, const char* name) { return part<QWidget>(view, name)->isVisibleTo(&view); }
    QString text(QWidget& view, const char* name) { return part(view, name)->text(); }
    // The cast is unchecked: the view must carry a QGraphicsOpacityEffect as its graphics effect.
    // A card with something to say is expected at 1.0, a hidden one at 0.0.
    double opacity(QWidget& view) { return static_cast<QGraphicsOpacityEffect*>(view.graphicsEffect())->opacity(); }
};

TEST(DictationPanelViewTest, TheDictationPanelShowsEachStateVerbatim)
{
    // `shown` and `hidden` name just the parts that tell the state apart, so a part left out of
    // both lists is not checked.
    struct Row {
        const char* why;
        DictationHUDState state;
        std::string countdown;
        QString title;
        std::vector<const char*> shown;
        std::vector<const char*> hidden;
    };
    const Row rows[] = {
        {"warming up",
         DictationHUDState::warmingUp(),
         "",
         "🎤 Прогрев микрофона AirPods… подождите",
         {"spinner"},
         {"preview", "countdown", "hint"}},
        {"listening with the countdown",
         DictationHUDState::listening(),
         "Auto-stop in 0:59",
         "Listening...",
         {"indicator", "countdown"},
         {"preview", "spinner", "okButton"}},
        {"a voice edit with an empty selection still shows its quotes",
         DictationHUDState::listeningEdit(""),
         "",
         "Speak edit instruction...",
         {"preview"},
         {"countdown"}},
        {"improving without a preview still offers Escape",
         DictationHUDState::improving(""),
         "",
         "Improving...",
         {"hint", "spinner"},
         {"preview"}},
        {"a low-confidence result asks for OK",
         DictationHUDState::result("text", true, std::string("local")),
         "",
         "Low confidence — copied",
         {"okButton", "pathLabel", "resultText"},
         {"hint"}},
        {"a confident result has no button and no label",
         DictationHUDState::result("text", false, std::nullopt),
         "",
         "Copied to clipboard",
         {"resultText"},
         {"okButton", "pathLabel"}},
        {"an error shows its message",
         DictationHUDState::error("Mic error"),
         "",
         "Mic error",
         {"indicator"},
         {"resultText"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // A new manager and view for each row, so that no part is left visible or hidden by the
        // row before.
        PanelViewFixture f;
        DictationHUDView view(*f.manager);
        // The countdown is in place before the state arrives. Only the listening row gives it
        // text, and that row expects the label; the warming-up and voice edit rows have an empty
        // one and expect it hidden.
        f.manager->recordingLimitText = row.countdown;
        f.manager->hudState = row.state;
        EXPECT_EQ(f.text(view, "title"), row.title);
        EXPECT_EQ(f.opacity(view), 1.0);
        for (const char* name : row.shown) {
            EXPECT_TRUE(f.shows(view, name)) << name;
        }
        for (const char* name : row.hidden) {
            EXPECT_FALSE(f.shows(view, name)) << name;
        }
    }
}

TEST(DictationPanelViewTest, PreviewsQuotesLabelsAndTheHiddenCard)
{
    PanelViewFixture f;
    DictationHUDView view(*f.manager);
    // Nothing has been published yet, so this is the state a new manager starts in.
    EXPECT_EQ(f.opacity(view), 0.0) << "hidden: an empty, transparent card";

    f.manager->hudState = DictationHUDState::listeningEdit("");
    // An empty selection keeps its pair of quotes here, whereas `improving` with empty text hides
    // the preview altogether.
    EXPECT_EQ(f.text(view, "preview"), "«»");
    // All 80 letters are expected to stay, with the ellipsis after them and inside the closing
    // quote. The expected text is joined as UTF-8 bytes, hence fromStdString.
    f.manager->hudState = DictationHUDState::improving(std::string(80, 'a'));
    EXPECT_EQ(f.text(view, "preview"), QString::fromStdString("«" + std::string(80, 'a') + "…»"));
    // The path label is wrapped in square brackets by the view; the state carries the bare text.
    f.manager->hudState = DictationHUDState::result("text", false, std::string("A+ 3c"));
    EXPECT_EQ(f.text(view, "pathLabel"), "[A+ 3c]");
}

TEST(DictationPanelViewTest, OKDismissesALowConfidenceResult)
{
    PanelViewFixture f;
    DictationHUDView view(*f.manager);
    f.manager->hudState = DictationHUDState::result("text", true, std::nullopt);
    // click() runs the connected slots before it returns, so the new state can be read on the next
    // line.
    f.part<QPushButton>(view, "okButton")->click();
    EXPECT_EQ(f.manager->hudState.get().kind, DictationHUDState::Case::hidden);
}

TEST(DictationPanelViewTest, TheModelPanelShowsProgressAndItsButtonsReachTheController)
{
    PanelViewFixture f;
    ModelStatusOverlayView view(*f.manager);
    int requested = 0;
    int declined = 0;
    int retried = 0;
    // These callbacks only count. The return to the hidden state checked after the download click
    // therefore comes from the view or the manager, not from the handler.
    f.manager->onDownloadModelRequested = [&] { ++requested; };
    f.manager->onDownloadModelDeclined = [&] { ++declined; };
    f.manager->retryModelLoad = [&] { ++retried; };

    // 0.125 is 12.5 percent, and the title must say 13: the figure is rounded with the half going
    // up, neither cut to 12 nor rounded to the even number. Binary floating point holds 0.125
    // exactly, so the tie is a real one.
    f.manager->modelStatusState = ModelStatusState::downloading(0.125);
    EXPECT_EQ(f.text(view, "title"), "Downloading speech model… 13%");
    // Without a fraction the percentage disappears from the title instead of reading 0%.
    f.manager->modelStatusState = ModelStatusState::downloading(std::nullopt);
    EXPECT_EQ(f.text(view, "title"), "Downloading speech model…");
    EXPECT_TRUE(f.text(view, "note").contains("970 MB download, 486 MB on disk"));

    f.manager->modelStatusState = ModelStatusState::downloadConsent();
    EXPECT_EQ(f.text(view, "title"), "Download Speech Model?");
    f.part<QPushButton>(view, "downloadButton")->click();
    EXPECT_EQ(requested, 1);
    EXPECT_EQ(f.manager->modelStatusState.get(), ModelStatusState::hidden());

    // The download click left the state hidden, so consent is published again before the other
    // button is tried.
    f.manager->modelStatusState = ModelStatusState::downloadConsent();
    f.part<QPushButton>(view, "notNowButton")->click();
    EXPECT_EQ(declined, 1);

    f.manager->modelStatusState = ModelStatusState::unavailable(std::string(DictationManager::unavailableMessage));
    EXPECT_EQ(f.text(view, "title"), "Dictation unavailable");
    EXPECT_EQ(f.text(view, "note").toStdString(), DictationManager::unavailableMessage);
    f.part<QPushButton>(view, "retryButton")->click();
    EXPECT_EQ(retried, 1);
}

// The title says what the note says: a failed download or load leaves online dictation working.
TEST(DictationPanelViewTest, TheUnavailableTitleAgreesWithItsMessage)
{
    PanelViewFixture f;
    ModelStatusOverlayView view(*f.manager);
    // The case of the state decides the title, not the wording of the message: two different
    // messages under `offlineUnavailable` share one title.
    const std::pair<ModelStatusState, QString> rows[] = {
        {ModelStatusState::offlineUnavailable(std::string(SpeechModelStartup::downloadFailureMessage)),
         "Offline dictation unavailable"},
        {ModelStatusState::offlineUnavailable(SpeechModelStartup::dictationLoadFailureCachedMessage()),
         "Offline dictation unavailable"},
        {ModelStatusState::unavailable(std::string(DictationManager::unavailableMessage)), "Dictation unavailable"},
    };
    // One view passes through all rows, so the last one also proves that "Offline" goes away
    // again.
    for (const auto& [state, title] : rows) {
        f.manager->modelStatusState = state;
        EXPECT_EQ(f.text(view, "title"), title) << state.message;
    }
}

// The model panel floats above every window: its close control puts it away while the state stays.
TEST(DictationPanelViewTest, TheModelPanelCanBeClosedInEveryState)
{
    PanelViewFixture f;
    QtDictationPanelHost host;
    host.attach(*f.manager);
    const ModelStatusState states[] = {ModelStatusState::downloading(0.5), ModelStatusState::downloadConsent(),
                                       ModelStatusState::preparing(), ModelStatusState::unavailable("x"),
                                       ModelStatusState::ready()};
    // The same host serves every state, so each turn also shows that a panel closed by its button
    // can be opened again.
    for (const ModelStatusState& state : states) {
        f.manager->modelStatusState = state;
        host.showModelPanel();
        ASSERT_TRUE(host.modelPanel().isVisible());
        auto* close = host.modelPanel().findChild<QPushButton*>("closeButton");
        ASSERT_NE(close, nullptr);
        ASSERT_TRUE(close->isVisible());
        // The click hides the window only. The state compared below must be untouched, as the
        // manager's work goes on behind a closed panel.
        close->click();
        EXPECT_FALSE(host.modelPanel().isVisible());
        EXPECT_EQ(f.manager->modelStatusState.get(), state);
    }
}

TEST(DictationPanelViewTest, PanelsOpenWithoutFocusNearTheBottomOfTheScreen)
{
    PanelViewFixture f;
    QtDictationPanelHost host;
    host.attach(*f.manager);
    host.showDictationPanel();
    QWidget& panel = host.dictationPanel();
    EXPECT_TRUE(panel.isVisible());
    // The window appears without being activated, so the keyboard focus stays with the application
    // the user is dictating into.
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(panel.windowFlags() & Qt::WindowStaysOnTopHint);
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::bottom() is the last row inside the rectangle, so 1 is added on both sides to compare
    // edges. In a work area 600 high starting at 0, bottom() is 599 and the edge 600; the panel's
    // edge must be at 500, which makes its own bottom() 499.
    EXPECT_EQ(panel.geometry().bottom() + 1, work.bottom() + 1 - 100);
    // The height comes from the available area, which leaves out docks and bars, but the centring
    // uses the full width of the screen.
    EXPECT_EQ(panel.geometry().center().x(), QGuiApplication::primaryScreen()->geometry().center().x());
    host.closeDictationPanel();
    EXPECT_FALSE(panel.isVisible());

    host.showModelPanel();
    EXPECT_TRUE(host.modelPanel().isVisible());
    host.closeModelPanel();
}

// The parts of a shown panel that each publish showed or hid: every show or hide is an event a
// screen reader hears.
class ShowsAndHides : public QObject {
public:
    // Listens to every descendant that exists now, at any depth, but not to the panel itself. A
    // part created later would go unheard, so the parts must be there before this is built.
    explicit ShowsAndHides(QWidget& panel)
    {
        for (QWidget* part : panel.findChildren<QWidget*>()) {
            part->installEventFilter(this);
        }
    }
    // The name of each part shown or hidden since the last call, once per event.
    std::multiset<std::string> take() { return std::exchange(changed_, {}); }

protected:
    // Returning false lets the event go on to the part, so listening does not change how the panel
    // behaves.
    bool eventFilter(QObject* part, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
            // A multiset keeps repeats: a part hidden and shown again within one publish is in
            // here twice, though its visibility is the same before and after. Parts are told apart
            // by object name alone.
            changed_.insert(part->objectName().toStdString());
        }
        return false;
    }

private:
    std::multiset<std::string> changed_;
};

// The names of the parts of `panel` that are visible.
std::set<std::string> visibleParts(QWidget& panel)
{
    std::set<std::string> visible;
    // isVisible() is true only when the ancestors are shown as well, so the panel must be on
    // screen for this to find anything.
    for (QWidget* part : panel.findChildren<QWidget*>()) {
        if (part->isVisible()) {
            visible.insert(part->objectName().toStdString());
        }
    }
    return visible;
}

// The parts that are in one set and not the other.
std::multiset<std::string> difference(const std::set<std::string>& before, const std::set<std::string>& after)
{
    // The algorithm needs sorted input, which std::set provides. From {a, b} to {b, c} it gives
    // {a, c}. The result is a multiset so that it compares directly with what `take` returns.
    std::multiset<std::string> changed;
    std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                  std::inserter(changed, changed.end()));
    return changed;
}

// While a panel is on screen, each publish shows or hides exactly the parts whose visibility it
// changes, each once: the countdown's tick, the level meter and a state published again change
// nothing, and a new state leaves the parts it shares with the old one alone.
TEST(DictationPanelViewTest, APanelOnScreenShowsAndHidesOnlyWhatChanges)
{
    // The steps build on each other: each one starts from what the step before left on the panel,
    // so moving or removing one changes what the next one tests.
    struct Step {
        const char* why;
        std::function<void(DictationManager&)> publish;
    };
    const Step dictationSteps[] = {
        {"the result of the last dictation",
         [](DictationManager& m) {
             m.hudState = DictationHUDState::result("the last text", false, std::string("cloud"));
         }},
        {"the result closes", [](DictationManager& m) { m.hudState = DictationHUDState::hidden(); }},
        {"the next press listens", [](DictationManager& m) { m.hudState = DictationHUDState::listening(); }},
        {"a tick of the countdown before it has anything to say",
         [](DictationManager& m) { m.recordingLimitText = std::string(); }},
        {"the level moves", [](DictationManager& m) { m.audioLevel = 0.5f; }},
        {"the same state again", [](DictationManager& m) { m.hudState = DictationHUDState::listening(); }},
        {"the countdown starts", [](DictationManager& m) { m.recordingLimitText = std::string("Auto-stop in 0:59"); }},
        {"the countdown goes on", [](DictationManager& m) { m.recordingLimitText = std::string("Auto-stop in 0:58"); }},
        {"the key is let go",
         [](DictationManager& m) {
             // Two publishes in one step: the countdown goes first, and the change of state after
             // it must not bring it back or hide it a second time.
             m.recordingLimitText = std::string();
             m.hudState = DictationHUDState::recognizing();
         }},
        {"the cloud is asked", [](DictationManager& m) { m.hudState = DictationHUDState::cloudProcessing(); }},
        {"a local text waits for a better one",
         [](DictationManager& m) { m.hudState = DictationHUDState::improving("local text"); }},
        {"an error", [](DictationManager& m) { m.hudState = DictationHUDState::error("Cloud transcription failed"); }},
        {"a voice edit listens", [](DictationManager& m) { m.hudState = DictationHUDState::listeningEdit("words"); }},
        {"a low-confidence result",
         [](DictationManager& m) { m.hudState = DictationHUDState::result("text", true, std::nullopt); }},
    };
    const Step modelSteps[] = {
        {"the download starts", [](DictationManager& m) { m.modelStatusState = ModelStatusState::downloading(0.1); }},
        {"the download goes on", [](DictationManager& m) { m.modelStatusState = ModelStatusState::downloading(0.2); }},
        {"preparing", [](DictationManager& m) { m.modelStatusState = ModelStatusState::preparing(); }},
        {"ready", [](DictationManager& m) { m.modelStatusState = ModelStatusState::ready(); }},
        {"unavailable", [](DictationManager& m) { m.modelStatusState = ModelStatusState::unavailable("x"); }},
        {"asked to download", [](DictationManager& m) { m.modelStatusState = ModelStatusState::downloadConsent(); }},
    };
    PanelViewFixture f;
    QtDictationPanelHost host;
    host.attach(*f.manager);
    // Both panels are opened before anything listens. Parts of a closed panel get no show or hide
    // events, and those of the opening itself must not be counted.
    host.showDictationPanel();
    host.showModelPanel();
    for (auto [panel, steps] : {std::pair{&host.dictationPanel(), std::span<const Step>(dictationSteps)},
                                std::pair{&host.modelPanel(), std::span<const Step>(modelSteps)}}) {
        ShowsAndHides heard(*panel);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.why);
            const std::set<std::string> before = visibleParts(*panel);
            // Throws away whatever was heard up to here, so that the next call returns the events
            // of this publish alone.
            heard.take();
            step.publish(*f.manager);
            // For a moving level both sides are empty. A part that flickers gives two events
            // against no difference, and one that changes state gives exactly one against one.
            EXPECT_EQ(heard.take(), difference(before, visibleParts(*panel)));
        }
    }
}

TEST(DictationPanelViewTest, TheModelPanelsRingFollowsTheDownload)
{
    // `shown` is the fraction the ring must hold; none stands for a ring that turns without a
    // figure.
    struct Row {
        const char* why;
        ModelStatusState state;
        std::optional<double> shown;
    };
    // Out-of-range figures are brought into 0 to 1: 1.5 becomes 1.0. NaN needs its own row because
    // it fails every ordered comparison, so a plain clamp may let it through; here it must come
    // out as 0.0.
    const Row rows[] = {
        {"a known fraction fills the ring that far", ModelStatusState::downloading(0.125), 0.125},
        {"no figure yet: the ring turns", ModelStatusState::downloading(std::nullopt), std::nullopt},
        {"a fraction past the end fills it, no more", ModelStatusState::downloading(1.5), 1.0},
        {"a broken figure shows as nothing done", ModelStatusState::downloading(std::nan("")), 0.0},
        {"preparing turns", ModelStatusState::preparing(), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        PanelViewFixture f;
        ModelStatusOverlayView view(*f.manager);
        f.manager->modelStatusState = row.state;
        auto* ring = f.part<ProgressRing>(view, "progress");
        EXPECT_TRUE(ring->isVisibleTo(&view));
        // Compared without a tolerance: 0.125, 1.0 and 0.0 are exact in a double.
        EXPECT_EQ(ring->fraction(), row.shown);
    }
}

TEST(DictationPanelViewTest, APanelIsTallEnoughForEveryLineOfItsWrappedText)
{
    // Twelve times a sentence of 54 characters, 648 in all, to force wrapping over many lines. The
    // rows below capture it by reference, so it has to outlive them.
    std::string longText;
    for (int i = 0; i < 12; ++i) {
        longText += "The speech model could not be loaded from its folder. ";
    }
    struct Row {
        const char* why;
        bool modelPanel;
        std::function<void(DictationManager&)> show;
    };
    const Row rows[] = {
        {"a long note under the model panel's title", true,
         [&](DictationManager& m) { m.modelStatusState = ModelStatusState::unavailable(longText); }},
        {"the consent text, wrapped at the card's width", true,
         [](DictationManager& m) { m.modelStatusState = ModelStatusState::downloadConsent(); }},
        {"a long error in the dictation panel's header row", false,
         [&](DictationManager& m) { m.hudState = DictationHUDState::error(longText); }},
        {"a two-line preview while improving", false,
         [&](DictationManager& m) { m.hudState = DictationHUDState::improving(longText); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        PanelViewFixture f;
        QtDictationPanelHost host;
        host.attach(*f.manager);
        // The state is published before the panel opens, so this tests the size it opens with, not
        // a later resize.
        row.show(*f.manager);
        row.modelPanel ? host.showModelPanel() : host.showDictationPanel();
        // Lets pending layout and resize events run; the labels' geometry is read only after that.
        QApplication::processEvents();
        QWidget& panel = row.modelPanel ? host.modelPanel() : host.dictationPanel();
        for (QLabel* label : panel.findChildren<QLabel*>()) {
            if (!label->isVisibleTo(&panel) || label->text().isEmpty() || label->maximumHeight() < QWIDGETSIZE_MAX) {
                continue; // a label held to a few lines cuts off by design
            }
            SCOPED_TRACE(label->objectName().toStdString());
            // heightForWidth gives the height the text needs when wrapped at the label's present
            // width, so a smaller label would lose its last lines.
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "a line is cut off";
            // A label can be tall enough and still reach past the window. Its bottom right corner
            // is mapped into the panel: one starting at y 40 with a height of 120 ends at 160, and
            // the panel must be at least that high.
            EXPECT_LE(label->mapTo(&panel, QPoint(label->width(), label->height())).y(), panel.height())
                << "the window clips it";
            EXPECT_LE(label->mapTo(&panel, QPoint(label->width(), 0)).x(), panel.width()) << "too wide for the card";
        }
    }
}

} // namespace
} // namespace tarnwell::test
