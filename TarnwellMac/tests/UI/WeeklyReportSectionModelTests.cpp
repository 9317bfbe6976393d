/*
 * Checks what the weekly report section shows for a given report, refresh, error and clock: its
 * status, button title, disabled state, help and error texts, and the calls its buttons start.
 * Most tests put state straight into the fake source through SectionFixture::show() and then query
 * the model, so no report operation runs. The last test instead runs the model's own tasks and
 * reads the calls the fake recorded. Table tests build a new fixture for each row, so no clock
 * setting or report carries over to the next.
 */
#include "VocabularyFixture.hpp"

#include "Platform/AppKit/InMemoryPasteboard.hpp"
#include "TarnwellCore/Commercial/IdentityUnavailableError.hpp"
#include "TarnwellMac/UI/Stats/WeeklyReportSectionModel.hpp"

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

using namespace std::chrono_literals;
using Status = WeeklyReportSectionModel::Status;

// The time is an offset from midnight UTC, so 2025-01-12 with 23h + 59min + 59s is the last second
// of that Sunday.
std::chrono::sys_seconds utc(std::chrono::year_month_day day, std::chrono::seconds time = 0s)
{
    return std::chrono::sys_days{day} + time;
}

// The section is built from `weekly` and `clock`, which the base class has already constructed by
// then. Tests change those two objects afterwards and the section's answers follow.
struct SectionFixture : VocabularyFixture {
    WeeklyReportSectionModel section{weekly, clock};

    // Sets all three values on each call, so an argument left out resets its value: a plain
    // show(report) also ends a refresh and clears an earlier error.
    void show(std::optional<WeeklyReport> report, bool refreshing = false, std::optional<std::string> error = {})
    {
        weekly->latest() = std::move(report);
        weekly->isRefreshing() = refreshing;
        weekly->lastError() = std::move(error);
    }
};

// Sets only the week and the status. A failed report made here has no reason text until the test
// adds one.
WeeklyReport reportOf(std::string week, ReportStatus status)
{
    return WeeklyReport{.weekStart = std::move(week), .status = status};
}

TEST(WeeklyReportSectionModelTest, TitleBusyAndDisabledFollowTheReportAndTheRefresh)
{
    struct Row {
        const char* why;
        std::optional<WeeklyReport> report;
        bool refreshing;
        Status status;
        std::string_view title;
        bool busy;
        bool disabled;
    };
    using R = ReportStatus;
    // A pending report and a refresh both make the button busy but word it differently: pending
    // keeps the plain title, while a refresh shows "Generating…" unless the report is submitted,
    // whose own title wins. A success disables Generate only when its week is the due one, here
    // 2024-12-30 and not 2024-12-23.
    const Row rows[] = {
        {"nothing yet", std::nullopt, false, Status::noReport, "Generate report now", false, false},
        {"the first fetch", std::nullopt, true, Status::loading, "Generating…", true, true},
        {"pending: spinner, the plain title, disabled", reportOf("2024-12-23", R::pending), false, Status::report,
         "Generate report now", true, true},
        {"submitted: the preparing title even while refreshing", reportOf("2024-12-23", R::submitted), true,
         Status::report, "Report is being prepared…", true, true},
        {"an older success leaves Generate enabled", reportOf("2024-12-23", R::success), false, Status::report,
         "Generate report now", false, false},
        {"the due week's success disables Generate", reportOf("2024-12-30", R::success), false, Status::report,
         "Generate report now", false, true},
        {"the due week failed: Generate stays", reportOf("2024-12-30", R::failed), false, Status::report,
         "Generate report now", false, false},
        {"an abandoned run while refreshing", reportOf("2024-12-23", R::abandoned), true, Status::report, "Generating…",
         true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        SectionFixture f; // Monday 2025-01-06 00:00 UTC: the due week starts 2024-12-30
        f.show(row.report, row.refreshing);
        EXPECT_EQ(f.section.status(), row.status);
        EXPECT_EQ(f.section.buttonTitle(), row.title);
        EXPECT_EQ(f.section.isBusy(), row.busy);
        EXPECT_EQ(f.section.isGenerateDisabled(), row.disabled);
    }
}

// The service sent nothing for want of the account's identity: the card names the keyring where
// it would say that no report came, and Generate waits for the keyring.
TEST(WeeklyReportSectionModelTest, ALockedKeyringIsTheCardsStatusAndHoldsGenerateBack)
{
    struct Row {
        const char* why;
        std::optional<WeeklyReport> report;
        bool refreshing;
        Status status;
    };
    const Row rows[] = {
        {"no report came: the keyring is why", std::nullopt, false, Status::keyringLocked},
        {"a report shown before stays", reportOf("2024-12-23", ReportStatus::success), false, Status::report},
        {"a refresh under way still shows as loading", std::nullopt, true, Status::loading},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        SectionFixture f;
        f.show(row.report, row.refreshing);
        // The flag is set on top of each row's state. The older success of the second row would
        // leave Generate enabled by itself, so the disabled button there comes from the keyring
        // alone.
        f.weekly->identityUnavailable() = true;
        EXPECT_EQ(f.section.status(), row.status);
        EXPECT_TRUE(f.section.isGenerateDisabled());
        EXPECT_EQ(f.section.disabledHelp(), IdentityUnavailableError::message);
    }
}

TEST(WeeklyReportSectionModelTest, TheDueWeekMovesWithTheClockInUTC)
{
    struct Row {
        const char* why;
        std::chrono::sys_seconds now;
        bool complete;
    };
    using namespace std::chrono;
    // The due week is the last full Monday-to-Sunday week in UTC. From 6 to 12 January it starts
    // on 2024-12-30, from 13 January on 2025-01-06, and on 5 January it is still 2024-12-23, so
    // the same report counts as complete only in the first two rows.
    const Row rows[] = {
        {"the Monday after the report's week", utc(2025y / January / 6), true},
        {"the last second of the week after", utc(2025y / January / 12, 23h + 59min + 59s), true},
        {"a week later the report is no longer the due one", utc(2025y / January / 13), false},
        {"during the report's own week", utc(2025y / January / 5, 23h), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        SectionFixture f;
        f.clock.setWallNow(row.now);
        f.show(reportOf("2024-12-30", ReportStatus::success));
        EXPECT_EQ(f.section.isGenerateDisabled(), row.complete);
        EXPECT_EQ(f.section.disabledHelp(), row.complete ? "This week's report is already complete" : "");
    }
}

TEST(WeeklyReportSectionModelTest, TheRequestErrorIsWordedForTheUser)
{
    struct Row {
        const char* why;
        std::optional<std::string> error;
        std::optional<std::string> shown;
    };
    // The text is cut where the JSON body begins and closed with a full stop: "HTTP 500: {...}"
    // becomes "HTTP 500." In the nested body a cut at the last marker would leave part of the JSON
    // in view.
    const Row rows[] = {
        {"no error", std::nullopt, std::nullopt},
        {"a 409 anywhere in the text", "Request failed: HTTP 409: {\"detail\":\"exists\"}",
         "This week's report is already complete."},
        {"a JSON body keeps only the status part", "HTTP 500: {\"error\":\"boom\"}", "HTTP 500."},
        {"only the first JSON marker counts", "HTTP 502: {\"a\": {\"b\": 1}}", "HTTP 502."},
        {"a 409 without a body is not the complete report", "HTTP error: 409", "HTTP error: 409"},
        {"a time-out is shown unchanged", "Operation timed out after 30000 ms", "Operation timed out after 30000 ms"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        SectionFixture f;
        f.show(std::nullopt, false, row.error);
        EXPECT_EQ(f.section.requestErrorText(), row.shown);
    }
}

TEST(WeeklyReportSectionModelTest, SummaryAndFailureTextsAndCopyError)
{
    SectionFixture f;
    platform::InMemoryPasteboard pasteboard;
    // Filled beforehand so that the empty string expected below proves a write, not a pasteboard
    // left untouched.
    pasteboard.setString("before");

    auto failed = reportOf("2024-12-23", ReportStatus::failed);
    failed.summaryMd = "";
    f.show(failed);
    EXPECT_FALSE(f.section.summary()) << "an empty summary shows no line";
    EXPECT_EQ(f.section.failureText(), "Unknown error");
    f.section.copyError(pasteboard);
    EXPECT_EQ(pasteboard.string(), "") << "no reason: an empty string replaces the pasteboard";

    failed.lastError = "Model quota exceeded";
    failed.summaryMd = "**Week** summary";
    f.show(failed);
    EXPECT_EQ(f.section.summary(), "**Week** summary");
    EXPECT_EQ(f.section.failureText(), "Model quota exceeded");
    f.section.copyError(pasteboard);
    EXPECT_EQ(pasteboard.string(), "Model quota exceeded");
}

// Generate passes no week, while the other two take the week of the report held at that moment.
// Hence the order here: both are first tried with no report, then each with a different one.
TEST(WeeklyReportSectionModelTest, TheButtonsStartTheServiceOperationsForTheReportsWeek)
{
    SectionFixture f;
    f.run(f.section.retryNow());
    f.run(f.section.tryAgain());
    EXPECT_TRUE(f.weekly->calls.empty()) << "without a report there is no week to retry";

    // The request fails, yet the fake still has a report to hand over. That report's week,
    // 2024-12-23, is the one retryNow() sends further down.
    f.weekly->generateFailure = "HTTP 409: {\"detail\":\"exists\"}";
    f.weekly->serverReport = reportOf("2024-12-23", ReportStatus::failed);
    // Started without being finished, so that the title and the disabled button can be checked
    // while the request is under way.
    const auto generation = f.start(f.section.generate());
    EXPECT_EQ(f.section.buttonTitle(), "Generating…");
    EXPECT_TRUE(f.section.isGenerateDisabled());
    f.finish(generation);
    EXPECT_EQ(f.section.requestErrorText(), "This week's report is already complete.");

    f.run(f.section.retryNow());
    // A new week sets the two calls apart: tryAgain() must send 2024-12-16 as a revive, not repeat
    // the regenerate of 2024-12-23.
    f.weekly->latest() = reportOf("2024-12-16", ReportStatus::abandoned);
    f.run(f.section.tryAgain());
    EXPECT_EQ(f.weekly->calls, (std::vector<FakeWeeklyReportSource::Call>{{"generate", "", std::nullopt},
                                                                          {"regenerate", "2024-12-23", std::nullopt},
                                                                          {"revive", "2024-12-16", std::nullopt}}));
}

} // namespace
} // namespace tarnwell::test
