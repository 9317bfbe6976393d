/*
 * Drives the settings section for linked devices against a loopback HTTP server and checks which
 * of its named parts are visible and what they say. A test routes the server's answers, makes the
 * section appear so that it fetches its status, then clicks or types and runs the main executor
 * until the model's flags report the end of the work. Where a state lasts just as long as a
 * request, the answer is held behind a gate, so that the busy state can be checked first. Routes
 * have to be in place before the action that sends the request.
 */
#include "DeviceLinkFixture.hpp"
#include "ScreenRendering.hpp"

#include "TarnwellCore/Commercial/DeviceLinkError.hpp"
#include "TarnwellMac/UI/Settings/DeviceLinkSection.hpp"
#include "TarnwellMac/UI/Settings/SettingsScreenLayout.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

using namespace std::chrono_literals;
using Gate = platform::HttpTestServer::Gate;
using Response = DeviceLinkFixture::Response;

// A GET here reads the link status and a DELETE here unlinks this Mac; a single device is unlinked
// below this path, under devices/ and its id.
constexpr const char* ownerPath = "/v1/identity/link";

// The section over a model that talks to the loopback server; the clock's wall time is noon on
// 12 December 2026.
struct DeviceLinkScreen : DeviceLinkFixture {
    // Fetched in the member initialisers, ahead of the constructor's body, because Qt needs its
    // application object before the first widget is made.
    QApplication& application = screenApplication();
    // Held by pointer so that the constructor can set the clock first, and so that a test can
    // destroy the section while the model lives on.
    std::unique_ptr<DeviceLinkSection> section;

    DeviceLinkScreen()
    {
        // Ages in the tests count from this moment: a device last seen at 11:55 UTC reads as 5
        // min. ago.
        clock.setWallNow(std::chrono::sys_days{std::chrono::year{2026} / 12 / 12} + 12h);
        section = std::make_unique<DeviceLinkSection>(main, clock, model);
    }

    // Shows the section, whose appearance refreshes, and waits for that refresh to end.
    void appear()
    {
        section->show();
        // If the wait below came first, it could find the flag still false and return before the
        // refresh had begun.
        main.runUntilIdle(); // the refresh starts
        runUntil([&] { return !model->isLoadingStatus.get(); });
    }

    // Finds a part by object name at any depth below the section. The name must belong to a W. It
    // gives a single match, so for names that repeat in the device rows, search from the row
    // instead.
    template <class W>
    W& part(const char* name)
    {
        auto* found = section->findChild<W*>(name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }
    // Asks whether the part would show if the section did, so the answer is meaningful before the
    // section itself is shown.
    bool shown(const char* name) { return part<QWidget>(name).isVisibleTo(section.get()); }
    QString text(const char* name) { return part<QLabel>(name).text(); }
    QPushButton& button(const char* name) { return part<QPushButton>(name); }
    // The texts of the rows' children named `name`, in list order.
    std::vector<std::string> rowTexts(const char* name)
    {
        std::vector<std::string> texts;
        // Direct children only, so that a row counts once and the widgets inside it are not taken
        // for rows.
        for (QWidget* row : part<QWidget>("deviceRows").findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // A row without such a label yields a dash, which keeps the texts lined up with the
            // rows.
            auto* label = row->findChild<QLabel*>(name);
            texts.push_back(label != nullptr ? label->text().toStdString() : "-");
        }
        return texts;
    }
    QList<QWidget*> rows() { return part<QWidget>("deviceRows").findChildren<QWidget*>(Qt::FindDirectChildrenOnly); }
    void type(const QString& typed)
    {
        // Selecting first makes the insert replace the old text; inserting an empty string clears
        // the field.
        auto& field = part<QLineEdit>("codeField");
        field.selectAll();
        field.insert(typed);
    }
};

TEST(DeviceLinkSectionTest, EachStatusShowsItsViewAndAlwaysTheCodeEntry)
{
    struct Case {
        const char* why;
        const char* reply;
        bool owner;
        bool device;
        bool unavailable;
    };
    const Case cases[] = {
        {"an owner sees its list", R"({"role":"owner","devices":[]})", true, false, false},
        {"a linked Mac sees its owner", R"({"role":"device","owner":{"label":"Studio"}})", false, true, false},
        {"a Mac with no links sees only the code entry", R"({"role":"solo"})", false, false, false},
        {"a role this version does not know", R"({"role":"guardian"})", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh screen per case, so that no status from the case before can decide which view
        // shows.
        DeviceLinkScreen screen;
        screen.serveStatus(c.reply);
        EXPECT_FALSE(screen.shown("loadingLine")) << "nothing is fetched before the section shows";
        screen.appear();
        EXPECT_EQ(screen.shown("ownerView"), c.owner);
        EXPECT_EQ(screen.shown("deviceView"), c.device);
        EXPECT_EQ(screen.shown("roleUnavailable"), c.unavailable);
        EXPECT_FALSE(screen.shown("loadingLine"));
        // This holds for the unknown role too: its reply arrived and was read, so it counts as an
        // unavailable role and not as a failed load.
        EXPECT_FALSE(screen.shown("loadError"));
        EXPECT_TRUE(screen.shown("codeField"));
        EXPECT_EQ(screen.section->title(), SettingsScreenLayout::symbol("link") + " Linked Devices");
    }
}

TEST(DeviceLinkSectionTest, AFailedFirstLoadOffersRetryWhichShowsTheLoadingLineAgain)
{
    DeviceLinkScreen screen;
    // The body carries no error code, so the general message is expected.
    screen.server.route("GET", ownerPath, Response{.status = 500, .body = "{}"});
    screen.appear();
    EXPECT_TRUE(screen.shown("loadError"));
    EXPECT_EQ(screen.text("loadError"), "Something went wrong. Please try again.");
    EXPECT_TRUE(screen.shown("retryButton"));
    EXPECT_FALSE(screen.shown("loadingLine"));
    renderScreen(*screen.section, {520, 170}, "linked-devices-load-failed");

    auto held = std::make_shared<Gate>();
    // Routing the same method and path again replaces the failing answer, and the gate keeps the
    // new one back while the loading line is checked.
    screen.server.route("GET", ownerPath, Response{.body = R"({"role":"solo"})", .holdUntil = held});
    screen.button("retryButton").click();
    screen.main.runUntilIdle();
    EXPECT_TRUE(screen.shown("loadingLine"));
    EXPECT_FALSE(screen.shown("loadError"));
    EXPECT_FALSE(screen.shown("retryButton"));
    renderScreen(*screen.section, {520, 150}, "linked-devices-loading");

    held->open();
    screen.runUntil([&] { return !screen.model->isLoadingStatus.get(); });
    EXPECT_FALSE(screen.shown("loadingLine"));
}

TEST(DeviceLinkSectionTest, TheOwnersListNamesEachDeviceAndWarnsAtTheLimit)
{
    DeviceLinkScreen screen;
    // d1 is complete; d2 has an empty label, no linking method and no last-seen time, so its age
    // comes from the linking date; d3 has a last-seen time that cannot be parsed. Three devices
    // against a limit of 3 bring up the warning.
    screen.serveStatus(R"({"role":"owner","limit":3,"devices":[
        {"id":"d1","label":"Anna's iPhone","platform":"ios","linked_via":"beacon","last_seen_at":"2026-12-12T11:55:00Z"},
        {"id":"d2","label":"","platform":"windows","created_at":"2026-12-10T11:59:59.500Z"},
        {"id":"d3","label":"Studio","platform":"macos","linked_via":"code","created_at":"2026-12-10T12:00:00Z",
         "last_seen_at":"last tuesday"}]})");
    screen.appear();

    EXPECT_EQ(screen.text("countLine"), "3 devices linked to this account.");
    EXPECT_FALSE(screen.shown("noDevices"));
    EXPECT_EQ(screen.rowTexts("deviceName"), (std::vector<std::string>{"Anna's iPhone", "Unnamed device", "Studio"}));
    EXPECT_EQ(screen.rowTexts("linkedVia"), (std::vector<std::string>{"Auto-linked", "-", "Linked by code"}));
    // The dot stands before a time even without a linking method; an unreadable time shows nothing.
    EXPECT_EQ(screen.rowTexts("lastSeen"), (std::vector<std::string>{"· 5 min. ago", "· 2 days ago", "-"}));
    std::vector<std::string> icons;
    for (QWidget* row : screen.rows()) {
        icons.push_back(row->findChild<QLabel*>("platformIcon")->property("systemImage").toString().toStdString());
    }
    // The windows platform has no symbol of its own here and gets the question mark.
    EXPECT_EQ(icons, (std::vector<std::string>{"iphone", "questionmark.circle", "laptopcomputer"}));

    EXPECT_TRUE(screen.shown("limitWarning"));
    EXPECT_EQ(screen.text("limitWarning"), "3 of 3 devices linked. Unlink one to link another.");
    EXPECT_TRUE(screen.part<QLabel>("limitWarning")
                    .styleSheet()
                    .contains(SettingsScreenLayout::colourName(StateColour::orange)));
    renderScreen(*screen.section, {520, 330}, "linked-devices-owner-at-limit");
}

TEST(DeviceLinkSectionTest, AnOwnerWithoutDevicesIsToldSo)
{
    DeviceLinkScreen screen;
    screen.serveStatus(R"({"role":"owner","limit":3,"devices":[]})");
    screen.appear();
    EXPECT_EQ(screen.text("countLine"), "0 devices linked to this account.");
    EXPECT_TRUE(screen.shown("noDevices"));
    EXPECT_FALSE(screen.shown("limitWarning"));
}

TEST(DeviceLinkSectionTest, UnlinkShowsASpinnerOnItsRowOnlyAndADeviceWithoutIdDoesNothing)
{
    DeviceLinkScreen screen;
    screen.serveStatus(
        R"({"role":"owner","devices":[{"id":"d1","label":"iPhone"},{"label":"No id"},{"id":"d3","label":"iPad"}]})");
    screen.appear();
    auto held = std::make_shared<Gate>();
    // A held failure serves both halves of the test: the spinner is seen while the answer waits,
    // the error text once it is let through.
    screen.server.route("DELETE", "/v1/identity/link/devices/d1",
                        Response{.status = 404, .body = R"({"error":"unknown_link"})", .holdUntil = held});

    // The middle row has no id to unlink by, so the click must leave both the server and the
    // model's unlinking id untouched.
    screen.rows()[1]->findChild<QPushButton*>("unlinkButton")->click();
    screen.main.runUntilIdle();
    EXPECT_EQ(screen.requestsTo("DELETE", "/v1/identity/link/devices/d1"), 0u);
    EXPECT_FALSE(screen.model->unlinkingDeviceID.get().has_value());

    screen.rows()[0]->findChild<QPushButton*>("unlinkButton")->click();
    screen.main.runUntilIdle();
    // Asked for again after the click, since the first row now holds a spinner where its button
    // was.
    const auto rows = screen.rows();
    EXPECT_NE(rows[0]->findChild<QWidget*>("unlinkSpinner"), nullptr);
    EXPECT_EQ(rows[0]->findChild<QWidget*>("unlinkButton"), nullptr);
    EXPECT_EQ(rows[1]->findChild<QWidget*>("unlinkSpinner"), nullptr) << "a device without id never spins";
    EXPECT_TRUE(rows[2]->findChild<QPushButton*>("unlinkButton")->isEnabled()) << "other rows stay usable";

    held->open();
    screen.runUntil([&] { return !screen.model->unlinkingDeviceID.get().has_value(); });
    EXPECT_TRUE(screen.shown("actionError"));
    // The expected text comes from the function that words these errors, so this checks that the
    // server's error was recognised and not the exact wording.
    EXPECT_EQ(screen.text("actionError"),
              QString::fromStdString(DeviceLinkError::message(DeviceLinkErrorCode::unknownLink, std::nullopt, {})));
    // After the failure the device is still listed with its button back, so the user can try
    // again.
    EXPECT_NE(screen.rows()[0]->findChild<QWidget*>("unlinkButton"), nullptr);
}

TEST(DeviceLinkSectionTest, TheLinkButtonWaitsForAWholeCodeAndShowsTheRedeem)
{
    DeviceLinkScreen screen;
    screen.serveStatus(R"({"role":"solo"})");
    screen.appear();
    auto& link = screen.button("linkButton");
    EXPECT_EQ(screen.part<QLineEdit>("codeField").placeholderText(), "XXXXX-XXXXX");

    struct Case {
        const char* why;
        const char* typed;
        bool enabled;
    };
    // The code with a U has the right length and shape, so the letter alone keeps the button off.
    // The whole code has to come last, because the click after the loop redeems what is left in
    // the field.
    const Case cases[] = {
        {"an empty field", "", false},
        {"half a code", "ABCDE", false},
        {"a letter outside the alphabet", "ABCDU-FGHJK", false},
        {"lower case, spaces and a hyphen still make a code", "abcde - fghjk", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        screen.type(c.typed);
        // The model keeps the text as typed; spaces and case are not tidied away in the field.
        EXPECT_EQ(screen.model->manualCodeField.get(), c.typed);
        EXPECT_EQ(link.isEnabled(), c.enabled);
        EXPECT_EQ(link.text(), "Link");
    }

    auto held = std::make_shared<Gate>();
    screen.server.route("POST", "/v1/identity/link/redeem",
                        Response{.body = R"({"owner_label":"Anna's iPhone"})", .holdUntil = held});
    link.click();
    screen.main.runUntilIdle();
    EXPECT_EQ(link.text(), "Linking…");
    // Disabled while the redeem runs, so a second click cannot send the code again.
    EXPECT_FALSE(link.isEnabled());

    held->open();
    screen.runUntil([&] { return !screen.model->isRedeeming.get(); });
    EXPECT_EQ(screen.part<QLineEdit>("codeField").text(), "");
    EXPECT_TRUE(screen.shown("redeemSuccess"));
    EXPECT_EQ(screen.text("redeemSuccess"), "Linked to Anna's iPhone.");
    EXPECT_FALSE(screen.shown("redeemError"));
    EXPECT_EQ(link.text(), "Link");
}

TEST(DeviceLinkSectionTest, AfterUnlinkingThisMacAFailedRefreshLeavesTheLinkedViewAndHidesItsText)
{
    DeviceLinkScreen screen;
    screen.serveStatus(R"({"role":"device","owner":{"label":"Studio"}})");
    screen.appear();
    EXPECT_EQ(screen.text("linkedTo"), "Linked to Studio.");
    EXPECT_EQ(screen.button("unlinkSelfButton").text(), "Unlink this computer");
    renderScreen(*screen.section, {520, 190}, "linked-devices-linked-mac");

    auto held = std::make_shared<Gate>();
    screen.server.route("DELETE", ownerPath, Response{.body = R"({"unlinked":1})", .holdUntil = held});
    // Replaces the status answer after the first load, so that the refresh following the unlink
    // fails while the model still holds the device status.
    screen.server.route("GET", ownerPath, Response{.status = 503, .body = "{}"});
    screen.button("unlinkSelfButton").click();
    screen.main.runUntilIdle();
    EXPECT_EQ(screen.button("unlinkSelfButton").text(), "Unlinking…");
    EXPECT_FALSE(screen.button("unlinkSelfButton").isEnabled());

    held->open();
    // The checks below rely on the follow-up refresh having ended by the time this flag clears.
    screen.runUntil([&] { return !screen.model->isUnlinkingSelf.get(); });
    EXPECT_TRUE(screen.model->loadErrorMessage.get().has_value());
    EXPECT_TRUE(screen.shown("deviceView"));
    EXPECT_FALSE(screen.shown("loadError")) << "a status exists, so the failure stays hidden";
    // The unlink itself succeeded; just the refresh after it failed, and that is no action error.
    EXPECT_FALSE(screen.shown("actionError"));
    EXPECT_TRUE(screen.button("unlinkSelfButton").isEnabled());
}

TEST(DeviceLinkSectionTest, EachAppearanceRefreshesAndHidingCancelsARefreshStillRunning)
{
    DeviceLinkScreen screen;
    screen.serveStatus(R"({"role":"solo"})");
    screen.appear();
    screen.section->hide();
    screen.appear();
    // One GET for each of the two appearances; hiding the section sends none.
    EXPECT_EQ(screen.requestsTo("GET", ownerPath), 2u);

    auto held = std::make_shared<Gate>();
    // This gate is never opened, so the loading flag can clear only through the cancellation.
    screen.server.route("GET", ownerPath, Response{.body = R"({"role":"owner","devices":[]})", .holdUntil = held});
    screen.section->hide();
    screen.section->show();
    screen.main.runUntilIdle();
    EXPECT_TRUE(screen.model->isLoadingStatus.get());
    screen.section->hide();
    screen.main.runUntilIdle();
    EXPECT_FALSE(screen.model->isLoadingStatus.get()) << "the hidden section's refresh ended at once";
    // The held answer said owner, so finding the role of the earlier load shows that the cancelled
    // refresh changed nothing.
    EXPECT_EQ(screen.model->status.get()->role, DeviceLinkRole::solo);
}

TEST(DeviceLinkSectionTest, ClosingTheSectionMidRequestEndsItsTasksSafely)
{
    DeviceLinkScreen screen;
    auto held = std::make_shared<Gate>();
    screen.server.route("GET", ownerPath, Response{.body = R"({"role":"solo"})", .holdUntil = held});
    screen.section->show();
    screen.main.runUntilIdle();
    EXPECT_TRUE(screen.shown("loadingLine"));

    // The order matters: the section goes while the request still hangs, and the answer is let
    // through afterwards.
    screen.section.reset();
    held->open();
    // The cancelled refresh ends on the main executor without a section to draw into.
    screen.runUntil([&] { return !screen.model->isLoadingStatus.get(); });
    // The answer on offer said solo, so an empty status shows that the cancelled refresh did not
    // store it.
    EXPECT_FALSE(screen.model->status.get().has_value());
}

} // namespace
} // namespace tarnwell::test
