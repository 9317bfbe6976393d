/*
 * Checks the row model of one prompt suggestion: which texts it takes from the JSON payload, what
 * it copies, and how dismissing it ends. The fixture supplies the weekly report object that
 * answers the rejection and records the operations. The dismissal test starts the task, looks at
 * the state while it is pending, then finishes it and looks again.
 */
#include "VocabularyFixture.hpp"

#include "Platform/AppKit/InMemoryPasteboard.hpp"

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

using Kind = SuggestionPatchResult::Kind;

// Each call makes a separate model with the same id on the fixture's report, so two calls in one
// test share no row state.
std::shared_ptr<PromptSuggestionRowModel> rowOf(VocabularyFixture& f, std::string payload)
{
    return PromptSuggestionRowModel::make(suggestionOf("p1", SuggestionKind::prompt, std::move(payload)), f.weekly);
}

TEST(PromptSuggestionRowModelTest, TheRowShowsOnlyTheSnippetsAndReasonThatArePresent)
{
    struct Row {
        const char* why;
        std::string payload;
        std::optional<std::string> current;
        std::string_view label;
        std::optional<std::string> reason;
    };
    // An empty string in the payload must come out as no value, for the current snippet and for
    // the reason alike; the label then follows from whether a current snippet is left.
    const Row rows[] = {
        {"no current snippet: an addition", promptPayload(std::nullopt, "Keep lists.", "Lists were merged"),
         std::nullopt, "Add:", "Lists were merged"},
        {"an empty current snippet counts as none", promptPayload("", "Keep lists.", ""), std::nullopt,
         "Add:", std::nullopt},
        {"a current snippet is replaced", promptPayload("Merge lists.", "Keep lists.", "x"), "Merge lists.",
         "Replace with:", "x"},
    };
    VocabularyFixture f;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const auto shown = rowOf(f, row.payload)->shown();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->currentSnippet, row.current);
        EXPECT_EQ(shown->suggestedSnippet, "Keep lists.");
        EXPECT_EQ(shown->suggestedLabel, row.label);
        EXPECT_EQ(shown->reason, row.reason);
    }
}

TEST(PromptSuggestionRowModelTest, CopyPutsTheProposedTextAloneAndAMalformedPayloadLeavesThePasteboard)
{
    VocabularyFixture f;
    platform::InMemoryPasteboard pasteboard;
    pasteboard.setString("what the user had");

    // The payload is cut off and has a number where text belongs, so nothing can be read from it
    // and the copy must not clear what was there.
    rowOf(f, "{\"suggested_snippet\": 3")->copy(pasteboard);
    EXPECT_EQ(pasteboard.string(), "what the user had");
    EXPECT_FALSE(rowOf(f, "{\"suggested_snippet\": 3")->shown()) << "the raw payload is shown instead";

    rowOf(f, promptPayload("old", "Keep lists.", "why"))->copy(pasteboard);
    EXPECT_EQ(pasteboard.string(), "Keep lists.");
    EXPECT_EQ(pasteboard.snapshot().size(), 1u) << "one plain text, nothing else";
}

TEST(PromptSuggestionRowModelTest, DismissOutcomesAndItsBusyGuard)
{
    struct Row {
        const char* why;
        Kind answer;
        std::optional<std::string> error;
        std::vector<std::string> operations;
    };
    const Row rows[] = {
        {"ok refreshes the report so the row goes", Kind::ok, std::nullopt, {"reject", "refresh"}},
        {"a vanished suggestion stays listed with the row's own text",
         Kind::notFound,
         "Suggestion no longer exists.",
         {"reject"}},
        {"a conflict", Kind::conflict, "Config changed on another device.", {"reject"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        VocabularyFixture f;
        f.weekly->rejectAnswers = {row.answer};
        // Dismissing must not depend on a readable payload, so this one cannot be parsed.
        auto model = rowOf(f, "not even json");
        // An error left from before shows that starting a dismissal clears it, not just that none
        // was set.
        model->errorMessage = std::string("earlier");

        const auto dismissal = f.start(model->dismiss());
        EXPECT_TRUE(model->isBusy.get());
        EXPECT_FALSE(model->errorMessage.get());
        // The second call returns at once while the first is pending. The single "reject" in the
        // operations below proves that it sent nothing.
        EXPECT_TRUE(f.start(model->dismiss()).isDone()) << "Dismiss is disabled while dismissing";
        f.finish(dismissal);

        EXPECT_EQ(model->errorMessage.get(), row.error);
        EXPECT_EQ(f.weekly->operations(), row.operations);
        EXPECT_FALSE(model->isBusy.get());
    }
}

} // namespace
} // namespace tarnwell::test
