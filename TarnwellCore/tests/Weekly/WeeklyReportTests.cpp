/*
 * Pins the JSON form of weekly reports and of the payloads inside their suggestions. A report is
 * decoded strictly, so one unknown value makes the whole decode throw, while a suggestion's
 * payload stays raw text until a payload type is asked to read it. That second step answers with
 * an empty optional instead of throwing. Encoded output is compared as exact text, so key order is
 * part of what these tests hold fixed.
 */
#include "TarnwellCore/Weekly/WeeklyReport.hpp"

#include <gtest/gtest.h>

#include "TarnwellCore/Sync/WireJson.hpp"
#include "TarnwellCore/Weekly/PromptPayload.hpp"
#include "TarnwellCore/Weekly/TermPayload.hpp"

namespace tarnwell {
namespace {

// Errors from parsing or from the typed conversion pass through to the caller, which the test of
// unknown values depends on.
WeeklyReport decodeReport(const std::string& text)
{
    return WireJson::parseObject(text).get<WeeklyReport>();
}

// The closing brace is left off on purpose: a test appends either the brace alone or more fields
// and then the brace.
const std::string kMinimal = R"({"week_start":"2025-03-03","status":"success","retry_count":2,"records_dropped":0)";

TEST(WeeklyReport, MinimalReportDecodesAndEncodesTheSameKeys)
{
    const auto report = decodeReport(kMinimal + "}");
    EXPECT_EQ(report.id(), "2025-03-03");
    EXPECT_EQ(report.retryCount, 2);
    EXPECT_EQ(report.suggestions, std::nullopt);
    // The exact text also shows that a missing suggestions list is left out when encoding and not
    // written as null.
    EXPECT_EQ(nlohmann::ordered_json(report).dump(), kMinimal + "}");
}

TEST(WeeklyReport, SuggestionsAbsentNullOrEmpty)
{
    EXPECT_EQ(decodeReport(kMinimal + R"(,"suggestions":null})").suggestions, std::nullopt);
    // An empty array decodes to an empty list, which stays distinct from the absent and null forms
    // above.
    EXPECT_EQ(decodeReport(kMinimal + R"(,"suggestions":[]})").suggestions, std::vector<WeeklySuggestion>{});
    const auto report = decodeReport(
        kMinimal + R"(,"suggestions":[{"id":"a","type":"prompt","payload_json":"not json","status":"pending"}]})");
    ASSERT_EQ(report.suggestions->size(), 1u);
    EXPECT_EQ(report.suggestions->front().payloadJson, "not json") << "the payload is the consumer's to read";
    // The input had payload_json before status; encoding uses its own fixed order and copies the
    // unreadable payload unchanged.
    EXPECT_EQ(nlohmann::ordered_json(report.suggestions->front()).dump(),
              R"({"id":"a","type":"prompt","status":"pending","payload_json":"not json"})");
}

TEST(WeeklyReport, UnknownStatusesOrKindsFailTheWholeReport)
{
    // Each row spoils one thing in an otherwise valid report. A single bad suggestion is not
    // skipped: it costs the whole report.
    const struct {
        std::string json;
        const char* reason;
    } cases[] = {
        {R"({"week_start":"w","status":"running","retry_count":0,"records_dropped":0})", "a report status not listed"},
        {R"({"week_start":"w","status":"Success","retry_count":0,"records_dropped":0})", "raw values are lower case"},
        {kMinimal + R"(,"suggestions":[{"id":"a","type":"style","payload_json":"{}","status":"pending"}]})",
         "one suggestion of an unknown kind"},
        {kMinimal + R"(,"suggestions":[{"id":"a","type":"term","payload_json":"{}","status":"maybe"}]})",
         "one suggestion of an unknown status"},
        {R"({"week_start":"w","status":"success","records_dropped":0})", "retry_count is required"},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(decodeReport(c.json), nlohmann::json::exception) << c.reason;
    }
}

TEST(ReportStatus, InFlightWhilePendingOrSubmitted)
{
    for (const auto& [text, inFlight] : std::vector<std::pair<std::string, bool>>{
             {"pending", true}, {"submitted", true}, {"success", false}, {"failed", false}, {"abandoned", false}}) {
        const auto status = reportStatusFromString(text);
        // Stops the test on an unknown name, since the lines below dereference the result.
        ASSERT_TRUE(status) << text;
        EXPECT_EQ(isInFlight(*status), inFlight) << text;
        EXPECT_EQ(to_string(*status), text);
    }
}

TEST(SuggestionPayload, ReadOnlyFromItsKindAndOnlyWhenItDecodes)
{
    const auto suggestion = [](SuggestionKind kind, std::string payload) {
        return WeeklySuggestion{.id = "s", .type = kind, .payloadJson = std::move(payload)};
    };
    const std::string term =
        R"({"spoken_form":"tarn well","written_form":"Tarnwell","occurrences":3,"example_record_ids":["r1"]})";
    EXPECT_EQ(TermPayload::of(suggestion(SuggestionKind::term, term)),
              (TermPayload{
                  .spokenForm = "tarn well", .writtenForm = "Tarnwell", .occurrences = 3, .exampleRecordIds = {"r1"}}));
    // Encoding puts occurrences first although the input had it third, so the order comes from the
    // type and not from the text read.
    EXPECT_EQ(nlohmann::ordered_json(*TermPayload::of(suggestion(SuggestionKind::term, term))).dump(),
              R"({"occurrences":3,"spoken_form":"tarn well","written_form":"Tarnwell","example_record_ids":["r1"]})");
    // The same text decodes as a term above, so this empty result comes from the kind alone.
    EXPECT_EQ(TermPayload::of(suggestion(SuggestionKind::prompt, term)), std::nullopt) << "another kind";
    EXPECT_EQ(
        TermPayload::of(suggestion(SuggestionKind::term, R"({"spoken_form":"a","written_form":"b","occurrences":1})")),
        std::nullopt)
        << "example ids are required";
    EXPECT_EQ(TermPayload::of(suggestion(SuggestionKind::term, "{not json")), std::nullopt);

    // The snippet and reference checked below are missing from this text and still decode, as
    // empty optionals. An empty list of example ids is accepted here, whereas the term above was
    // refused because the key was missing.
    const auto prompt = PromptPayload::of(
        suggestion(SuggestionKind::prompt,
                   R"({"prompt_key":"edit_system","suggested_snippet":"Be brief.","example_record_ids":[]})"));
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->currentSnippet, std::nullopt);
    EXPECT_EQ(prompt->staleReference, std::nullopt);
}

} // namespace
} // namespace tarnwell
