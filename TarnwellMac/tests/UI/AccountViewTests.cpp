// The fixture first: Qt's keyword macros must not reach the logging headers.
#include "AccountFixture.hpp"

#include "OffscreenApplication.hpp"
#include "Screenshot.hpp"

#include "TarnwellCore/Commercial/BYOKActivationState.hpp"
#include "TarnwellMac/UI/Settings/AccountView.hpp"
#include "TarnwellMac/UI/Settings/DeviceLinkSection.hpp"
#include "TarnwellMac/UI/Settings/KeyEntryRow.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QCoreApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

// Types into the field as the keyboard would, so the field reports an edit.
void type(QLineEdit& field, const QString& text)
{
    // The text goes in one UTF-16 unit at a time. sendEvent delivers synchronously, so the whole
    // string is in the field when this returns, and it doesn't take ownership, so the event can
    // live on the stack.
    for (const QChar character : text) {
        // The key code is 0 because a line edit inserts the event's text, not its key. Calling
        // setText instead would change the content without emitting textEdited, so code that
        // listens for user edits would not run.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(&field, &press);
    }
}

// The Account tab shown over the fixture's model, opened as the settings window opens it.
struct AccountScreen : AccountFixture {
    // Must stay above view: members are built in declaration order, and Qt does not allow a widget
    // to be constructed before the QApplication exists. The model comes from the base class, so it
    // is built before the view and outlives it.
    QApplication& qt = offscreenApplication();
    AccountView view{*model};

    // Tests that need the tab's loading step prepare keys, database and server answers before
    // calling this, since it returns only after settle. Tests that check how widgets follow the
    // model can skip it.
    void open()
    {
        view.resize(600, 900);
        view.show();
        settle();
    }
    // The search is recursive and matches both type and object name, so a widget of the right name
    // but another type counts as not found. Throwing makes a renamed widget fail the test with its
    // name instead of crashing on a null pointer.
    template <class T = QWidget>
    T& find(const char* name)
    {
        T* found = view.findChild<T*>(name);
        if (found == nullptr) {
            throw std::runtime_error(std::string("no widget named ") + name);
        }
        return *found;
    }
    QString text(const char* name) { return find<QLabel>(name).text(); }
    // Uses isHidden and not isVisible so that it also works before open: a child of a window that
    // was never shown is not visible, yet it counts as hidden only if it was hidden itself.
    bool shown(const char* name) { return !find(name).isHidden(); }
    // Presses a button of a dialog that is up.
    void press(const char* dialog, const char* button)
    {
        // The ASSERT macros below leave only this helper, not the calling test, which goes on with
        // its next line after a failure here. They also require the helper to return void.
        QDialog& box = find<QDialog>(dialog);
        ASSERT_TRUE(box.isVisible()) << dialog;
        QPushButton* pushed = box.findChild<QPushButton*>(button);
        ASSERT_NE(pushed, nullptr) << button;
        pushed->click();
        settle();
    }
};

TEST(AccountViewTest, OpeningTheTabLoadsTheSwitchesAndSaysStatusUpdated)
{
    AccountScreen s;
    // Both keys and the activation are in place before open, so the switch state checked below has
    // to come from loading and not from a later edit.
    BYOKKeychainService::setKey("gsk_stored", BYOKProvider::groq);
    BYOKKeychainService::setKey("AIza_stored", BYOKProvider::gemini);
    BYOKActivationState::activate();

    s.open();

    EXPECT_EQ(s.text("title"), "Account");
    EXPECT_TRUE(s.shown("statusRefreshMessage"));
    EXPECT_EQ(s.text("statusRefreshMessage"), "Status updated");
    EXPECT_TRUE(s.find<QPushButton>("refreshStatus").isVisibleTo(&s.view));
    // isVisibleTo asks whether the widget would show if the view did, so a hidden container
    // between the two counts as well, which shown would miss.
    EXPECT_FALSE(s.find("refreshSpinner").isVisibleTo(&s.view));
    auto& byok = s.find<QCheckBox>("byokSwitch");
    EXPECT_EQ(byok.text(), "Enable direct vendor routing with my keys");
    EXPECT_TRUE(byok.isChecked());
    EXPECT_TRUE(byok.isEnabled()) << "stored keys count as valid";
    EXPECT_TRUE(s.find<QCheckBox>("syncSwitch").isChecked());
    EXPECT_FALSE(s.shown("workingRow"));
    EXPECT_FALSE(s.shown("resultLine"));
    auto& devices = s.find<DeviceLinkSection>("deviceLinkSection").model();
    // Waits for either outcome, so a failed load ends the wait too and then shows up as a wrong
    // countLine text.
    s.until([&] { return devices.status.get().has_value() || devices.loadErrorMessage.get().has_value(); });
    EXPECT_EQ(s.text("countLine"), "1 device linked to this account.") << "the linked devices ask the same service";

    // Turning the switch off from the screen routes through the proxy again.
    byok.click();
    s.settle();
    EXPECT_FALSE(BYOKActivationState::isActive());
    EXPECT_EQ(AIProxyRouting::config()->mode, AIProxyMode::proxy);
}

TEST(AccountViewTest, WithoutKeysTheDirectRoutingSwitchIsDisabled)
{
    AccountScreen s;
    s.open();
    EXPECT_FALSE(s.find<QCheckBox>("byokSwitch").isEnabled());
    EXPECT_FALSE(s.find<QCheckBox>("byokSwitch").isChecked());
}

// The longest hint an empty key field shows must be readable whole at the tab's default width.
TEST(AccountViewTest, AnEmptyKeyFieldShowsTheLockedKeyringHintWhole)
{
    AccountScreen s;
    s.open();
    const QString hint = QString::fromUtf8(KeyEntryRowModel::lockedHint.data(),
                                           static_cast<qsizetype>(KeyEntryRowModel::lockedHint.size()));
    const auto fields = s.view.findChildren<QLineEdit*>("keyField");
    // Without this, a renamed field would leave the loop below with nothing to check and the test
    // would pass.
    ASSERT_FALSE(fields.isEmpty());
    for (QLineEdit* field : fields) {
        field->setText({});
        // The style's padding (6 px), border (1 px) and the line edit's own margin (2 px), each side.
        const int room = field->width() - 2 * (6 + 1 + 2);
        // The two sides take 18 px together, so a field 300 px wide leaves 282 px for the hint.
        EXPECT_LE(field->fontMetrics().horizontalAdvance(hint), room) << field->width();
    }
}

TEST(AccountViewTest, EachKeyRowEditsItsOwnProvidersFieldsAndValidatesThatProvider)
{
    struct Row {
        const char* name;
        const char* title;
        const char* hint;
        const char* typed;
        BYOKProvider provider;
    };
    const Row rows[] = {
        {"groqKeyRow", "Groq API Key", "gsk_…", "gsk_typed_key", BYOKProvider::groq},
        {"geminiKeyRow", "Gemini API Key", "AIza…", "AIzaTypedKey", BYOKProvider::gemini},
    };
    AccountScreen s;
    s.open();
    auto& byok = s.find<QCheckBox>("byokSwitch");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Runs before each row is filled in: first with no key, then with only the Groq key
        // validated. One valid key must therefore not be enough to enable the switch.
        EXPECT_FALSE(byok.isEnabled()) << "not before both keys are valid";
        auto& keyRow = s.find<KeyEntryRow>(row.name);
        EXPECT_EQ(keyRow.findChild<QLabel*>("title")->text(), row.title);
        auto* field = keyRow.findChild<QLineEdit*>("keyField");
        EXPECT_EQ(field->placeholderText(), row.hint);
        type(*field, row.typed);
        keyRow.findChild<QPushButton*>("validateButton")->click();
        s.settle();
        // Reading the key back under the row's own provider catches rows wired to the wrong one,
        // since the two typed keys differ.
        EXPECT_EQ(BYOKKeychainService::getKey(row.provider), row.typed);
        EXPECT_EQ(keyRow.findChild<QLabel*>("badgeText")->text(), "Valid");
    }
    EXPECT_TRUE(byok.isEnabled());
    byok.click();
    s.settle();
    EXPECT_EQ(AIProxyRouting::config()->mode, AIProxyMode::byokDirect);
}

TEST(AccountViewTest, TheDeletionButtonsFollowTheirEnabledRules)
{
    // One model state with the enabled flags expected for the three deletion buttons; why names
    // the row in failure output.
    struct Row {
        const char* why;
        std::function<void(AccountScreen&)> state;
        bool serverOnly;
        bool everything;
        bool account;
    };
    // openDatabase(0) gives an open database without records, so the second row shows that the
    // buttons depend on the database being open and not on there being something to delete. Either
    // running deletion disables all three.
    const Row rows[] = {
        {"the database is not open yet", [](AccountScreen&) {}, true, false, false},
        {"ready", [](AccountScreen& s) { s.openDatabase(0); }, true, true, true},
        {"a server-only deletion runs",
         [](AccountScreen& s) {
             s.openDatabase(0);
             s.model->isDeletingServerOnly = true;
         },
         false, false, false},
        {"the account deletion runs",
         [](AccountScreen& s) {
             s.openDatabase(0);
             s.model->isDeletingAccount = true;
         },
         false, false, false},
        {"the account is gone: only the server history can still be asked to go",
         [](AccountScreen& s) {
             s.openDatabase(0);
             s.model->accountDeleted = true;
         },
         true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Each row gets its own screen so that no flag carries over. The view already exists when
        // state changes the model, and nothing settles in between, so the buttons must follow the
        // change at once.
        AccountScreen s;
        row.state(s);
        EXPECT_EQ(s.find<QPushButton>("deleteServerOnly").isEnabled(), row.serverOnly);
        EXPECT_EQ(s.find<QPushButton>("deleteEverything").isEnabled(), row.everything);
        EXPECT_EQ(s.find<QPushButton>("deleteAccount").isEnabled(), row.account);
        s.model->isDeletingServerOnly = false;
        s.model->isDeletingAccount = false;
    }
}

TEST(AccountViewTest, TheResultLineIsRedForFailuresAndGreenOtherwise)
{
    AccountScreen s;
    s.model->deleteStatusMessage = "Deleted 3 records from the server. History on this device is unchanged.";
    EXPECT_TRUE(s.shown("resultLine"));
    EXPECT_EQ(s.text("resultLine"), "Deleted 3 records from the server. History on this device is unchanged.");
    EXPECT_TRUE(s.find<QLabel>("resultLine").styleSheet().contains("#34C759"));
    // Only the flag changes while the message stays, so the colour has to follow deleteIsError by
    // itself.
    s.model->deleteIsError = true;
    EXPECT_TRUE(s.find<QLabel>("resultLine").styleSheet().contains("#FF3B30"));

    s.model->isTogglingSync = true;
    EXPECT_TRUE(s.shown("workingRow"));
    EXPECT_FALSE(s.find<QCheckBox>("syncSwitch").isEnabled()) << "the switch waits for its update";
    s.model->isTogglingSync = false;
    EXPECT_FALSE(s.shown("workingRow"));
}

TEST(AccountViewTest, DeleteEverythingAsksFirstAndThenClearsBothSides)
{
    AccountScreen s;
    // Two local records against the 3 in the final message: that count cannot be the number of
    // local rows.
    const auto db = s.openDatabase(2);
    s.open();

    s.find<QPushButton>("deleteEverything").click();
    EXPECT_TRUE(s.find<QMessageBox>("deleteEverythingConfirm").isVisible());
    EXPECT_EQ(s.servers.accountCalls().size(), 0u);
    s.press("deleteEverythingConfirm", "cancel");
    // Cancelling has to reset the model's flag as well as avoid the request; the same button then
    // raises the question again below.
    EXPECT_FALSE(s.model->showDeleteEverythingConfirm.get());
    EXPECT_EQ(s.servers.accountCalls().size(), 0u);

    s.find<QPushButton>("deleteEverything").click();
    s.press("deleteEverythingConfirm", "confirm");

    EXPECT_FALSE(s.find<QMessageBox>("deleteEverythingConfirm").isVisible());
    EXPECT_EQ(s.text("resultLine"), "Deleted 3 records from the server and cleared all local history.");
    EXPECT_EQ(db->count(), 0);
    EXPECT_FALSE(s.shown("workingRow"));
}

TEST(AccountViewTest, TheAccountIsDeletedOnlyAfterBothConfirmations)
{
    AccountScreen s;
    s.openDatabase(1);
    s.open();

    s.find<QPushButton>("deleteAccount").click();
    auto& first = s.find<QMessageBox>("deleteAccountConfirm");
    EXPECT_EQ(first.text(), "Delete your Kestrane account?");
    EXPECT_TRUE(first.informativeText().startsWith("This deletes the Kestrane account used by this device"));
    // Confirming the first question only leads to the typed one; nothing is deleted at this point.
    s.press("deleteAccountConfirm", "confirm");
    EXPECT_TRUE(s.find<QDialog>("deleteAccountTypedConfirm").isVisible());
    EXPECT_EQ(s.find<QLineEdit>("typedField").text(), "");
    EXPECT_EQ(s.find<QLineEdit>("typedField").placeholderText(), "DELETE");

    // One letter short of the required word. The dialog still closes, but the result line explains
    // why and no account request is sent.
    type(s.find<QLineEdit>("typedField"), "DELET");
    s.press("deleteAccountTypedConfirm", "confirm");
    EXPECT_FALSE(s.find<QDialog>("deleteAccountTypedConfirm").isVisible());
    EXPECT_EQ(s.text("resultLine"), "You did not type DELETE — nothing was deleted.");
    EXPECT_EQ(s.servers.accountCalls().size(), 0u);

    s.find<QPushButton>("deleteAccount").click();
    s.press("deleteAccountConfirm", "confirm");
    EXPECT_EQ(s.find<QLineEdit>("typedField").text(), "") << "each attempt starts empty";
    // Lower case with a trailing space is accepted, so the comparison is more lenient than the
    // DELETE placeholder suggests.
    type(s.find<QLineEdit>("typedField"), "delete ");
    s.press("deleteAccountTypedConfirm", "confirm");

    EXPECT_TRUE(s.text("resultLine").startsWith("Deleted your account and 7 server records."));
    // After success the account is gone, so these buttons stay disabled although the database is
    // still open.
    EXPECT_FALSE(s.find<QPushButton>("deleteAccount").isEnabled());
    EXPECT_FALSE(s.find<QPushButton>("deleteEverything").isEnabled());
}

TEST(AccountViewTest, AFailedAccountDeletionShowsTheAlertUntilOK)
{
    AccountScreen s;
    s.openDatabase(1);
    // Set before the submission that will receive it. The 409 with "busy" is what becomes the
    // weekly report text below.
    s.servers.accountAnswer = AccountServers::json(409, {{"error", "busy"}});
    s.open();
    // Fills in the model directly and skips both dialogs, as only the handling of the failed
    // answer matters here.
    s.model->deleteAccountTypedField = "DELETE";
    s.model->submitTypedConfirmation();
    s.settle();

    auto& alert = s.find<QMessageBox>("accountNotDeleted");
    ASSERT_TRUE(alert.isVisible());
    EXPECT_EQ(alert.text(), "Account not deleted");
    EXPECT_EQ(alert.informativeText(),
              "A weekly report is being generated. Try again in a few minutes. Nothing was deleted on this device.");
    // This failure is reported through the alert alone, not a second time in the result line.
    EXPECT_FALSE(s.shown("resultLine"));
    alert.button(QMessageBox::Ok)->click();
    // OK must clear the message in the model too, and without settling, because the alert stands
    // for that message.
    EXPECT_FALSE(s.model->deleteAccountAlertMessage.get());
    EXPECT_FALSE(alert.isVisible());
}

TEST(AccountViewTest, FlippingTheSyncSwitchSendsTheChange)
{
    AccountScreen s;
    s.open();
    s.find<QCheckBox>("syncSwitch").click();
    s.settle();
    // The switch starts checked, so one click sends false. Comparing the whole vector also proves
    // that opening the tab sent no preference and that the click sent just one.
    EXPECT_EQ(s.servers.preferencesSent(), std::vector<bool>{false});
    EXPECT_FALSE(s.find<QCheckBox>("syncSwitch").isChecked());
    EXPECT_TRUE(s.find<QCheckBox>("syncSwitch").isEnabled());
}

TEST(AccountViewTest, ASecondDeviceIdentityIsNotedUnderTheKeyStorageNoteOnceFound)
{
    AccountScreen s;
    s.open();
    EXPECT_FALSE(s.shown("secondIdentityRow"));

    // Written after open, so the first load finds nothing and the note can only come from the
    // refresh.
    const auto file = s.leaveIdentityInFileStore("keychain.json", "0EAF4051-0000-4000-8000-00000000A11C");
    s.find<QPushButton>("refreshStatus").click();
    s.settle();

    ASSERT_TRUE(s.shown("secondIdentityRow"));
    const std::string note = s.text("secondIdentityNote").toStdString();
    // Pins the start of the note, including the path of the file just written; the next check
    // compares the full text with the model's.
    EXPECT_TRUE(note.starts_with("A second device identity was found in " + file.string() + ", ")) << note;
    EXPECT_EQ(note, s.model->secondIdentityNote.get());
    saveScreenshot(s.view, "account-second-identity", {620, 1000});
}

TEST(AccountViewTest, ThePageRendersForReview)
{
    AccountScreen s;
    s.openDatabase(1);
    BYOKKeychainService::setKey("gsk_stored", BYOKProvider::groq);
    BYOKKeychainService::setKey("AIza_stored", BYOKProvider::gemini);
    s.open();
    // Sets a running deletion and an error message together, so one picture covers both the busy
    // state and the failure line.
    s.model->isDeletingServerOnly = true;
    s.model->deleteStatusMessage = "Failed to update sync setting: HTTP 503: maintenance";
    s.model->deleteIsError = true;
    saveScreenshot(s.view, "account", {620, 1000});
    s.model->isDeletingServerOnly = false;
    // Drives the prompt through the model: ask brings up the first dialog, and confirm further
    // down moves on to the typed one, so each can be captured while it is up.
    s.model->deleteAccountPrompt.ask();
    saveScreenshot(s.find<QDialog>("deleteAccountConfirm"), "account-delete-confirm");
    s.model->deleteAccountPrompt.confirm();
    saveScreenshot(s.find<QDialog>("deleteAccountTypedConfirm"), "account-delete-typed");
    // Leaves the typed step without submitting, so no deletion is requested.
    s.model->cancelTypedConfirmation();
}

} // namespace
} // namespace tarnwell::test
