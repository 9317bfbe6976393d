/*
 * Drives the history screen through its real widgets and checks what it shows against the model
 * and the database behind it. Each test stores records where it needs them, builds the view over
 * the fixture's model, and settles the pending work before reading a widget, because the list and
 * the pane follow the model and not the call that changed it. Widgets are found by object name, so
 * those names are part of what the tests hold fixed. Several steps also render the screen under a
 * name of their own.
 */
#include "HistoryScreenFixture.hpp"
#include "ScreenRendering.hpp"

#include "TarnwellMac/UI/History/EditTranscriptionSheet.hpp"
#include "TarnwellMac/UI/History/HistoryRowDelegate.hpp"
#include "TarnwellMac/UI/History/MacHistoryView.hpp"
#include "TarnwellMac/UI/History/RecordDetailView.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

using testing::makeRecord;

// Adds widget access by object name to the history fixture, together with the settling that a
// click or a choice of row needs before its effect can be read.
struct HistoryViewFixture : HistoryFixture {
    QApplication& application = screenApplication();

    // The pane's labels and buttons are rebuilt when the record changes: always look them up.
    QString text(QWidget& view, const char* name) { return part<QLabel>(view, name)->text(); }
    // False both for a widget that does not exist and for one that is hidden, so a section the
    // pane never built and one it hid read the same.
    bool shows(QWidget& view, const char* name)
    {
        auto* found = view.findChild<QWidget*>(name);
        // isVisibleTo asks whether the widget would show if the view did, so the answer holds for
        // a view that was never put on the screen, where isVisible would be false.
        return found != nullptr && found->isVisibleTo(&view);
    }
    void click(QWidget& view, const char* name)
    {
        part<QPushButton>(view, name)->click();
        // The model's work has to end first; the events it leaves for the widgets are then handled
        // by the line below, so a caller may read the result at once.
        settle();
        QApplication::processEvents();
    }
    void choose(MacHistoryView& view, int row)
    {
        auto* list = part<QListView>(view, "records");
        // Setting the current index stands in for a click on the row; the row counts from the top
        // of the list as it is now, whatever is filtered out.
        list->setCurrentIndex(list->model()->index(row, 0));
        QApplication::processEvents();
    }
};

TEST(HistoryViewTest, AnEmptyHistoryShowsTheSpinnerUntilLoadedThenThePlaceholder)
{
    HistoryViewFixture f;
    MacHistoryView view(f.model);
    // Checked before anything settles: the load is still waiting, and an empty list must not yet
    // be taken for an empty history.
    EXPECT_TRUE(f.shows(view, "spinner"));
    EXPECT_EQ(part<QLineEdit>(view, "search")->placeholderText(), "Search transcriptions...");

    f.settle();
    EXPECT_FALSE(f.shows(view, "spinner"));
    EXPECT_EQ(part<QListView>(view, "records")->model()->rowCount(), 0);
    EXPECT_TRUE(f.shows(view, "placeholder"));
    renderScreen(view, {900, 560}, "history-empty");
}

TEST(HistoryViewTest, ChoosingARecordShowsItsSectionsMetadataAndActions)
{
    HistoryViewFixture f;
    TranscriptionRecord swipe = withText("swipe", "raw words", "Clean words");
    swipe.confidenceLevel = "swipe";
    // Chosen to tell truncation from rounding: 87.6 shows as 87%, where rounding would give 88%.
    swipe.confidence = 0.876;
    swipe.normalizedText = "normalized words";
    swipe.formattedText = "Clean words, formatted.";
    swipe.inferenceTimeMs = 412;
    swipe.detectedLanguage = "en";
    TranscriptionRecord corrected = withText("corrected", "other words");
    corrected.correctedText = "fixed words";
    f.store({swipe, corrected});
    MacHistoryView view(f.model);
    f.settle();
    // Stops here if the list is not complete, since the rows chosen below would not exist.
    ASSERT_EQ(part<QListView>(view, "records")->model()->rowCount(), 2);

    // Row 1 is the record stored first: the list shows these two in the reverse of the order they
    // were stored in.
    f.choose(view, 1);
    EXPECT_EQ(f.model->selectedRecordId.get(), "swipe");
    // With raw, normalized and formatted texts all present, the formatted one takes the body, and
    // the other two keep sections of their own.
    EXPECT_EQ(f.text(view, "bodyTextTitle"), "Formatted");
    EXPECT_EQ(f.text(view, "bodyText"), "Clean words, formatted.");
    EXPECT_EQ(f.text(view, "rawText"), "raw words");
    EXPECT_EQ(f.text(view, "normalizedText"), "normalized words");
    EXPECT_FALSE(f.shows(view, "correctedText"));
    EXPECT_EQ(f.text(view, "metaConfidence"), "87%");
    EXPECT_EQ(f.text(view, "metaInference"), "412ms");
    EXPECT_EQ(f.text(view, "metaSync"), "Pending");
    EXPECT_EQ(f.text(view, "metaCreated"), "1/6/25 12:00 AM");
    EXPECT_TRUE(f.shows(view, "okButton"));
    // The row's line is built from the same record as the pane but words the date differently, so
    // both forms are held here.
    EXPECT_EQ(HistoryRowDelegate::metaLine(f.model->detail.get()->record.get()),
              (QStringList{"Jan 6, 2025, 12:00 AM", "EN", "412ms", "87%"}));
    renderScreen(view, {900, 560}, "history-detail");

    f.choose(view, 0);
    // This record was given a correction but no formatted text, so the body goes by the plain
    // title and the correction gets its own section.
    EXPECT_EQ(f.text(view, "bodyTextTitle"), "Text");
    EXPECT_EQ(f.text(view, "correctedText"), "fixed words");
    EXPECT_FALSE(f.shows(view, "okButton")) << "only a swipe still accepted offers OK";
}

TEST(HistoryViewTest, TheButtonsActThroughTheModel)
{
    HistoryViewFixture f;
    f.store({withText("a", "first"), withText("b", "second")});
    MacHistoryView view(f.model);
    f.settle();
    f.choose(view, 0);

    f.click(view, "copyButton");
    // Row 0 is the record stored last, hence the second text.
    EXPECT_EQ(f.pasteboard.string(), "second");

    f.click(view, "editButton");
    auto* sheet = view.findChild<EditTranscriptionSheet*>("editSheet");
    // An assertion and not an expectation, because the sheet is dereferenced from here on.
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    auto* editor = part<QPlainTextEdit>(*sheet, "editor");
    EXPECT_EQ(editor->toPlainText(), "second");
    renderScreen(*sheet, {400, 200}, "history-edit-sheet");
    editor->setPlainText("second, corrected");
    // The button is looked up in the sheet, not in the view; the click also settles, so the save
    // has reached the database when the next line reads it.
    f.click(*sheet, "saveButton");
    EXPECT_EQ(f.db->fetchAll().front().correctedText, "second, corrected");
    // The pane was not chosen again: the saved correction has to reach the open record by itself.
    EXPECT_EQ(f.text(view, "correctedText"), "second, corrected");
    // Saving closes the sheet, and a closed sheet is no longer a child of the view, so a later
    // edit starts from a fresh one.
    EXPECT_EQ(view.findChild<EditTranscriptionSheet*>("editSheet"), nullptr);

    // From here a delete fails in the database, which is the way to bring up the alert.
    f.refuse("DELETE");
    f.click(view, "deleteButton");
    auto* alert = view.findChild<QMessageBox*>("errorAlert");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), "Error");
    // Just the opening words are held; what follows them is the reason for the failure and may
    // vary.
    EXPECT_TRUE(alert->text().startsWith("Failed to delete record: ")) << alert->text().toStdString();
    renderScreen(*alert, {420, 160}, "history-error");
    alert->button(QMessageBox::Ok)->click();
    QApplication::processEvents();
    // Dismissing the alert must also clear the message in the model, or the error would outlive
    // the window that told of it.
    EXPECT_FALSE(f.model->detail.get()->errorMessage.get());
}

TEST(HistoryViewTest, ACopyLeftByADeletionIsSaidUnderTheListAndThePane)
{
    HistoryViewFixture f;
    f.store({withText("a", "first"), withText("b", "second")});
    MacHistoryView view(f.model);
    f.settle();
    EXPECT_FALSE(f.shows(view, "copyLeft"));
    f.choose(view, 0);
    // A reader holding the log keeps the copies of what is deleted.
    platform::Database reader(f.db->path(), platform::Database::OpenMode::readOnly, std::chrono::milliseconds(0));
    // BEGIN alone takes no snapshot in SQLite; the read that follows it does, and the open
    // transaction then holds the snapshot until the reader goes at the end of the test.
    reader.execute("BEGIN");
    reader.fetchAll("SELECT id FROM transcriptionRecord");

    f.click(view, "deleteButton");
    // The click settled the deletion itself; the purge that follows it is a separate piece of work
    // and has to run out before the message can be expected.
    f.settlePurges();
    QApplication::processEvents();

    // The record leaves the list although its copy could not be purged: the message tells of a
    // leftover, not of a failed deletion.
    EXPECT_EQ(part<QListView>(view, "records")->model()->rowCount(), 1);
    ASSERT_TRUE(f.shows(view, "copyLeft"));
    EXPECT_EQ(f.text(view, "copyLeft").toStdString(), HistoryViewModel::copyLeftText);
    renderScreen(view, {900, 560}, "history-copy-left");
}

// The line saying that a copy is left keeps its room while hidden, however many lines it takes at
// the window's width: its coming and going moves neither the search field, nor the list, nor the
// record's pane and its Delete, which the pointer may be pressing.
TEST(HistoryViewTest, TheCopyLeftLineComingAndGoingMovesNothingUnderThePointer)
{
    // One window to try: its width, the factor on the application's font, and whether the line is
    // expected to need more than one row of text.
    struct Width {
        int width;
        int fontScale;
        bool wraps;
        const char* why;
    };
    const Width widths[] = {
        {1200, 1, false, "the line fits the window's width"},
        {620, 2, true, "in a narrow window with a large font, the line wraps"},
    };
    HistoryViewFixture f;
    f.store({withText("a", "first"), withText("b", "second")});
    MacHistoryView view(f.model);
    f.settle();
    f.choose(view, 0);
    // Gives each widget's corner in the view's coordinates and its size as text, so that one
    // comparison covers them all and a failure prints which one moved and by how much.
    const auto places = [&] {
        std::vector<std::string> found;
        for (const char* name : {"search", "records", "recordDetail", "deleteButton"}) {
            auto* widget = part<QWidget>(view, name);
            const QPoint at = widget->mapTo(&view, QPoint(0, 0));
            found.push_back(std::string(name) + " at " + std::to_string(at.x()) + "," + std::to_string(at.y()) + " " +
                            std::to_string(widget->width()) + "x" + std::to_string(widget->height()));
        }
        return found;
    };
    for (const Width& row : widths) {
        SCOPED_TRACE(row.why);
        // Starts from the application's font and not the view's, so the factor of one row does not
        // build on that of the row before.
        QFont font = QApplication::font();
        font.setPointSizeF(font.pointSizeF() * row.fontScale);
        view.setFont(font);
        view.resize(row.width, 560);
        view.show();
        QApplication::processEvents();
        // Measured once the new font and width are laid out; a baseline from another width would
        // differ for reasons that have nothing to do with the line.
        const std::vector<std::string> hidden = places();

        // Set straight on the model, so the line comes and goes without a deletion, which would
        // change the list and the pane as well.
        f.model->copyLeftMessage = std::string(HistoryViewModel::copyLeftText);
        QApplication::processEvents();
        ASSERT_TRUE(f.shows(view, "copyLeft"));
        auto* line = part<QLabel>(view, "copyLeft");
        // Tells one row of text from two by a limit halfway between: with a spacing of 16 the
        // limit is 24, so a height of 16 counts as one row and 32 as wrapped.
        EXPECT_EQ(line->height() > line->fontMetrics().lineSpacing() * 3 / 2, row.wraps) << line->height();
        EXPECT_EQ(places(), hidden) << "moved as the line came";

        f.model->copyLeftMessage = std::nullopt;
        QApplication::processEvents();
        EXPECT_FALSE(f.shows(view, "copyLeft"));
        EXPECT_EQ(places(), hidden) << "moved as the line went";
    }
}

TEST(HistoryViewTest, TypingInTheSearchFieldFiltersTheList)
{
    HistoryViewFixture f;
    f.store({withText("a", "apple pie"), withText("b", "banana bread"), withText("c", "apple juice")});
    MacHistoryView view(f.model);
    f.settle();
    auto* list = part<QListView>(view, "records");

    // Capitals against stored lower case: the search ignores case and finds two of the three. Text
    // set from code emits textChanged but not textEdited, and the filter has to follow it all the
    // same.
    part<QLineEdit>(view, "search")->setText("APPLE");
    f.settle();
    EXPECT_EQ(list->model()->rowCount(), 2);
    renderScreen(view, {900, 560}, "history-search");
    part<QLineEdit>(view, "search")->clear();
    f.settle();
    // Clearing the field is a search too, and must bring back the record that was filtered out.
    EXPECT_EQ(list->model()->rowCount(), 3);
}

// A row is stretched to the list's width, so a vertical scroll bar narrows the rows instead of
// pushing them out sideways; only a list narrower than a row's unbreakable second line scrolls so.
TEST(HistoryViewTest, TheListScrollsSidewaysOnlyWhenARowIsWiderThanIt)
{
    HistoryViewFixture f;
    std::vector<TranscriptionRecord> records;
    for (int index = 0; index < 30; ++index) {
        records.push_back(withText("r" + std::to_string(index), "a dictation long enough to wrap onto a second line "
                                                                "of the list, and then some more words after that"));
    }
    f.store(records);
    MacHistoryView view(f.model);
    f.settle();
    auto* list = part<QListView>(view, "records");
    // The order matters: the second case pins the list's width for good, so the case with the
    // screen's own layout has to run first.
    const struct {
        const char* why;
        int listWidth; // 0: as the screen lays it out
        bool sideways;
    } cases[] = {
        {"the screen's own layout, with the vertical bar up", 0, false},
        {"a list narrower than a row's date, language, time and confidence", 120, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.listWidth > 0) {
            list->setMinimumWidth(0);
            // A fixed width sets the minimum and the maximum together, so the layout can neither
            // widen the list nor shrink it.
            list->setFixedWidth(c.listWidth);
        }
        renderScreen(view, {900, 560}, c.sideways ? "history-narrow-list" : "history-many");
        // A list view may put off laying out its rows; forcing it here makes the scroll bars
        // reflect the present width before they are read.
        list->doItemsLayout();
        QApplication::processEvents();
        EXPECT_TRUE(list->verticalScrollBar()->isVisible()) << "30 rows do not fit";
        EXPECT_EQ(list->horizontalScrollBar()->isVisible(), c.sideways);
    }
}

} // namespace
} // namespace tarnwell::test
