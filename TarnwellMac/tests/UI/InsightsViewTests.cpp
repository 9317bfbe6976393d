/*
 * Opens the Insights screen against a scripted server and checks the texts, visible sections and
 * requests that follow. A test sets its routes, records and flags first, because building the view
 * is what starts the loads. It then waits for the answers it expects, lets Qt process its events
 * so the widgets catch up with the model, and looks widgets up by object name. The view reads the
 * time through a callback into the fixture, so the fixture has to outlive it.
 */
#include "InsightsScreenFixture.hpp"
#include "ScreenRendering.hpp"

#include "TarnwellCore/Commercial/IdentityUnavailableError.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Stats/InsightsView.hpp"
#include "TarnwellMac/UI/Stats/StatCard.hpp"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

using testing::makeRecord;

// The totals the tests expect come from these two groups: 42 + 7 calls give 49, and 1234 + 4000
// micros give 5234, which is 0.005234 dollars. The first group has no device_id and the second an
// empty tier, so both gaps are covered.
const std::string oneGroup = R"({"range":"today","start_ts":0,"end_ts":1,"groups":[
  {"provider":"groq","model":"whisper-large-v3-turbo","tier":"paid","operation":"transcribe","call_count":42,
   "total_input_tokens":0,"total_output_tokens":0,"total_audio_seconds":5400,"total_cost_usd_micros":1234},
  {"device_id":"mac-1","provider":"gemini","model":"gemini-2.0-flash","tier":"","operation":"normalize",
   "call_count":7,"total_input_tokens":12500,"total_output_tokens":999,"total_audio_seconds":0,
   "total_cost_usd_micros":4000}],
 "total_cost_usd_micros":5234,"total_cost_usd":0.005234})";

struct InsightsViewFixture : InsightsFixture {
    // Qt needs its application object before the first widget, so it is obtained here, ahead of
    // any view a test builds.
    QApplication& application = screenApplication();
    platform::Dates::TimePoint now = testing::baseDate;

    // These are the answers of a healthy server. A test that needs others routes the same path
    // again before it opens the view.
    InsightsViewFixture()
    {
        server.route("GET", "/health", json(R"({"status":"ok"})"));
        server.route(
            "GET", "/stats",
            json(R"({"total_records":120,"corrected_count":9,"correction_rate":0.075,"current_adapter_version":3})"));
        server.route("GET", "/usage/summary", json(oneGroup));
    }

    std::unique_ptr<InsightsView> open()
    {
        // The callback reads the member at call time, so a test could move the time after opening.
        auto view = std::make_unique<InsightsView>(model, [this] { return now; });
        // Opening the screen asks for the usage summary twice. Waiting for one answer would leave
        // the second to arrive in the middle of a test and upset its request counts.
        settleUntil([&] { return serverCheckEnded() && usageAnswers == 2; });
        QApplication::processEvents();
        return view;
    }

    QString card(QWidget& view, const char* name) { return part<StatCard>(view, name)->value(); }
    // An absent metric gives a marker text instead of a failure, which lets a test assert that a
    // card is not there.
    QString metric(QWidget& view, const char* title)
    {
        auto* cell = view.findChild<QWidget*>(QString("metric-") + title);
        return cell ? part<QLabel>(*cell, "value")->text() : QString("<missing>");
    }
    // False covers both a section that was never built and one that is hidden. isVisibleTo asks
    // whether the widget would show if the view did, so the view itself need not be on screen.
    bool shows(QWidget& view, const char* name)
    {
        auto* found = view.findChild<QWidget*>(name);
        return found != nullptr && found->isVisibleTo(&view);
    }
};

TEST(InsightsViewTest, AnOnlineServiceWithUsageShowsEverySection)
{
    InsightsViewFixture f;
    TranscriptionRecord corrected = makeRecord("b");
    corrected.correctedText = "fix";
    // One of the two records carries a correction, hence the 50.0% below. They are stored before
    // opening so that the first load finds them.
    f.store({makeRecord("a"), corrected});
    auto view = f.open();

    EXPECT_EQ(f.card(*view, "total"), "2");
    EXPECT_EQ(f.card(*view, "avgConfidence"), "50%");
    EXPECT_EQ(f.card(*view, "corrections"), "50.0%");
    EXPECT_EQ(f.card(*view, "unsynced"), "2");
    EXPECT_TRUE(f.shows(*view, "serverData"));
    EXPECT_EQ(f.card(*view, "serverRecords"), "120");
    EXPECT_EQ(f.card(*view, "adapter"), "v3");
    EXPECT_EQ(part<QLabel>(*view, "serverText")->text(), "Server online");
    EXPECT_TRUE(part<QPushButton>(*view, "syncNow")->isEnabled());
    EXPECT_FALSE(f.shows(*view, "cascade")) << "no health check ran: no Cascade Health block";
    QStringList engines;
    for (QLabel* label : view->findChildren<QLabel*>("engine")) {
        engines << label->text();
    }
    // The list comparison includes order, so the engine labels must be found in this sequence.
    EXPECT_EQ(engines, (QStringList{"∿ Whisper small (on device)", "❝ Cloud clean-up"}))
        << "the engines this build runs";

    // The summary's 5234 micros are 0.005234 dollars, shown to four decimals. Likewise 12500
    // tokens shorten to 12.5k while 999 stays whole, and 5400 seconds divided by 3600 make 1.5 h.
    EXPECT_EQ(f.metric(*view, "Cost"), "$0.0052");
    EXPECT_EQ(f.metric(*view, "API calls"), "49");
    EXPECT_EQ(f.metric(*view, "Tokens in"), "12.5k");
    EXPECT_EQ(f.metric(*view, "Tokens out"), "999");
    EXPECT_EQ(f.metric(*view, "Audio"), "1.5 h");
    EXPECT_EQ(part<QGroupBox>(*view, "breakdownBox")->title(), "Breakdown (2 groups)");
    auto* table = part<QTableWidget>(*view, "breakdown");
    // This has to stop the test on a mismatch, since item() returns null for a row that does not
    // exist and the lines below dereference it.
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), "—") << "no device sent";
    // A tier that is present goes on a second line of the model cell.
    EXPECT_EQ(table->item(0, 2)->text(), "whisper-large-v3-turbo\npaid");
    EXPECT_EQ(table->item(0, 5)->text(), "—");
    EXPECT_EQ(table->item(0, 8)->text(), "$0.0012");
    EXPECT_EQ(table->item(1, 0)->text(), "mac-1");
    EXPECT_EQ(table->item(1, 2)->text(), "gemini-2.0-flash") << "an empty tier adds no line";
    renderScreen(*view, {900, 1100}, "insights-online");

    part<QCheckBox>(*view, "byDevice")->click();
    // The first two requests came from opening, so the third belongs to the click. The count shows
    // that it was sent, and the loading flag that its answer has been handled.
    f.settleUntil([&] { return f.requestsTo("/usage/summary").size() == 3 && !f.model->isLoadingUsage.get(); });
    EXPECT_EQ(f.requestsTo("/usage/summary").back().query, "range=today&by_device=1");
}

TEST(InsightsViewTest, OfflineErrorsAndTheWordsOnlySummary)
{
    InsightsViewFixture f;
    f.server.route("GET", "/health", json("{}", 503));
    f.server.route("GET", "/usage/summary",
                   json(R"({"range":"today","start_ts":0,"end_ts":1,"groups":[],"total_cost_usd_micros":0,
                            "total_cost_usd":0,"words_total":0})"));
    // Three kinds of provider: one alive with a latency, one dead with a reason, and one dead
    // without any. The last has no detail label at all, not an empty one.
    f.cascade = {.statuses = {{.name = "groq", .isAlive = true, .latencyMs = 120},
                              {.name = "gemini", .isAlive = false, .error = "HTTP 429"},
                              {.name = "deepseek", .isAlive = false}}};
    auto view = f.open();

    EXPECT_EQ(part<QLabel>(*view, "serverText")->text(), "Server offline");
    EXPECT_FALSE(part<QPushButton>(*view, "syncNow")->isEnabled());
    EXPECT_FALSE(f.shows(*view, "serverData"));
    // The offline health answer holds back the stats request, yet the usage summary is still
    // loaded: open() returns only after two usage answers.
    EXPECT_TRUE(f.requestsTo("/stats").empty());
    // A words_total of zero still gets its card, showing "0".
    EXPECT_EQ(f.metric(*view, "Words dictated"), "0");
    EXPECT_EQ(f.metric(*view, "Cost"), "<missing>") << "only the words card";
    EXPECT_FALSE(f.shows(*view, "breakdownBox"));
    EXPECT_TRUE(f.shows(*view, "cascade"));
    EXPECT_EQ(part<QLabel>(*view, "lastChecked")->text(), "Not yet checked");
    auto* dead = view->findChild<QWidget*>("provider-deepseek");
    ASSERT_NE(dead, nullptr);
    EXPECT_TRUE(part<QLabel>(*dead, "dot")->styleSheet().contains("gray"));
    EXPECT_EQ(dead->findChild<QLabel*>("detail"), nullptr) << "nothing at the row's end";
    EXPECT_EQ(part<QLabel>(*view->findChild<QWidget*>("provider-gemini"), "detail")->text(), "HTTP 429");
    renderScreen(*view, {900, 800}, "insights-offline");

    // The new route replaces the empty summary, so the reload fails while the model still holds
    // the earlier one.
    f.server.route("GET", "/usage/summary", json(R"({"error":"down"})", 502));
    f.model->reloadUsage();
    f.settleUntil([&] { return !f.model->isLoadingUsage.get(); });
    QApplication::processEvents();
    EXPECT_TRUE(part<QLabel>(*view, "usageError")->text().startsWith("Failed to load: "));
    EXPECT_FALSE(f.shows(*view, "totalBox")) << "the error wins over the summary still held";

    part<QPushButton>(*view, "check")->click();
    // The first health answer came from opening the screen, the second from this press.
    f.settleUntil([&] { return f.healthAnswers == 2; });
}

// The keyring is locked when the screen opens: nothing that needs the account's identity is asked
// for (it would go out with an empty bearer), and each section that needs it says why at once.
TEST(InsightsViewTest, ALockedKeyringIsNamedOnOpeningInEachSectionThatNeedsTheIdentity)
{
    InsightsViewFixture f;
    f.identityReadable = false;
    // open() cannot be used here: it waits for two usage answers, and with the identity unreadable
    // no usage request is sent.
    const auto view = std::make_unique<InsightsView>(f.model, [&f] { return f.now; });
    // The executor must be empty as well, so that a request still queued there would reach the
    // list checked below.
    f.settleUntil([&] { return f.model->serverOnline.get() && f.main.pending() == 0; });
    QApplication::processEvents();

    std::vector<std::string> asked;
    for (const Request& request : f.server.requests()) {
        asked.push_back(request.path);
    }
    EXPECT_EQ(asked, std::vector<std::string>{"/health"}) << "only what needs no identity";
    const QString keyring = qtText(IdentityUnavailableError::message);
    EXPECT_TRUE(f.shows(*view, "serverDataLocked"));
    EXPECT_EQ(part<QLabel>(*view, "serverDataLocked")->text(), keyring);
    EXPECT_FALSE(f.shows(*view, "serverRecords"));
    EXPECT_TRUE(f.shows(*view, "usageError"));
    EXPECT_EQ(part<QLabel>(*view, "usageError")->text(), keyring) << "named, not a failed load";
    EXPECT_TRUE(f.shows(*view, "syncStatus"));
    EXPECT_EQ(part<QLabel>(*view, "syncStatus")->text(), keyring) << "before any press of Sync Now";
    renderScreen(*view, {900, 1000}, "insights-keyring-locked");

    // Unlocked since: the next load asks under the identity, and the usage shows again.
    f.identityReadable = true;
    // The flag alone triggers nothing. The baseline lets the wait below recognise the one request
    // that the explicit reload adds.
    const std::size_t usageAsked = f.requestsTo("/usage/summary").size();
    f.model->reloadUsage();
    f.settleUntil(
        [&] { return f.requestsTo("/usage/summary").size() == usageAsked + 1 && !f.model->isLoadingUsage.get(); });
    QApplication::processEvents();
    EXPECT_FALSE(f.shows(*view, "usageError"));
    EXPECT_EQ(f.metric(*view, "API calls"), "49");
}

// The keyring is unlocked while the screen names it: the application says so, and the screen asks
// under the identity what it left out, without being opened again. A screen that never named the
// keyring has nothing to ask again.
TEST(InsightsViewTest, TheScreenAsksAgainOnceTheKeyringIsUnlockedWhileItIsOpen)
{
    InsightsViewFixture f;
    f.identityReadable = false;
    const auto view = std::make_unique<InsightsView>(f.model, [&f] { return f.now; });
    f.settleUntil([&] { return f.healthAnswers == 1; });
    // A precondition for the rest: the notification makes the screen ask again because it is
    // naming the keyring at this moment.
    ASSERT_EQ(part<QLabel>(*view, "syncStatus")->text(), qtText(IdentityUnavailableError::message));

    f.identityReadable = true;
    f.notifications.post(std::string(AppNotifications::accountIdentityDidBecomeReadable));
    // The health check runs a second time too, while stats gets its first answer and usage its
    // usual two.
    f.settleUntil([&] { return f.healthAnswers == 2 && f.statsAnswers == 1 && f.usageAnswers == 2; });
    QApplication::processEvents();
    EXPECT_FALSE(f.shows(*view, "serverDataLocked"));
    EXPECT_EQ(f.card(*view, "serverRecords"), "120");
    EXPECT_FALSE(f.shows(*view, "usageError"));
    EXPECT_EQ(f.metric(*view, "API calls"), "49");
    EXPECT_FALSE(f.shows(*view, "syncStatus")) << "the keyring is no longer named";

    const std::size_t asked = f.server.requests().size();
    f.notifications.post(std::string(AppNotifications::accountIdentityDidBecomeReadable));
    // No answer is expected, so there is no condition to wait for. Settling gives an unwanted
    // request its chance to go out before the counts are compared.
    f.settle();
    EXPECT_EQ(f.server.requests().size(), asked);
}

TEST(InsightsViewTest, SyncNowReportsItsOutcomeInTheStatusLine)
{
    InsightsViewFixture f;
    f.uploadEnabled = false;
    auto view = f.open();

    part<QPushButton>(*view, "syncNow")->click();
    // The refusal needs no server answer, so processing Qt events is enough to bring it to the
    // status line.
    QApplication::processEvents();
    EXPECT_EQ(part<QLabel>(*view, "syncStatus")->text(), "History sync is turned off. Enable it in Account settings.");
    EXPECT_TRUE(f.requestsTo("/sync/upload").empty());

    // The same view and model go on being used, which shows that the setting is read at each press
    // and not once at opening.
    f.uploadEnabled = true;
    part<QPushButton>(*view, "syncNow")->click();
    f.settleUntil([&] { return f.model->localSyncStatus.get().kind == LocalSyncStatus::Kind::completed; });
    QApplication::processEvents();
    // This test stores no records, so a successful sync has zero to report.
    EXPECT_EQ(part<QLabel>(*view, "syncStatus")->text(), "Synced 0 records");
    renderScreen(*view, {900, 1100}, "insights-synced");
}

} // namespace
} // namespace tarnwell::test
