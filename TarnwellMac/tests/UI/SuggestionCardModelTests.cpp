/*
 * Checks the model behind one suggestion card by running its accept and reject actions against a
 * fake weekly service and a loopback configuration service. An accept sends the version the
 * configuration manager holds; on a conflict it fetches the configuration and tries once more. The
 * tests read the outcome from the calls the fake recorded, the GET requests the service counted
 * and the card's own error and busy fields. Scripted answers have to be queued before the action
 * runs.
 */
#include "VocabularyFixture.hpp"

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

using Kind = SuggestionPatchResult::Kind;
using Call = FakeWeeklyReportSource::Call;

// The card's callback captures this, so a fixture must stay where it is and outlive any action of
// its cards. Cards share the fixture's configuration manager, so a version fetched through one is
// what the next one sends.
struct CardFixture : VocabularyFixture {
    int configChanges = 0;
    std::shared_ptr<SuggestionCardModel> card(WeeklySuggestion suggestion)
    {
        return SuggestionCardModel::make(std::move(suggestion), weekly, configs, service.server.baseURL(),
                                         [this] { ++configChanges; });
    }
    std::shared_ptr<SuggestionCardModel> termCard()
    {
        return card(suggestionOf("t1", SuggestionKind::term, termPayload("kes troll", "Kestrel")));
    }
};

TEST(SuggestionCardModelTest, AcceptSendsTheHeldVersionOrNoneWhenNoConfigurationIsHeld)
{
    CardFixture f;
    auto card = f.termCard();
    f.run(card->accept());
    // Fills the manager straight from the service, whose version is 7, without loading the screen;
    // that alone makes the second accept carry 7 where the first carried none.
    f.run(f.configs.refresh(APIClient(f.service.server.baseURL(), "")));
    auto second = f.termCard();
    f.run(second->accept());

    ASSERT_EQ(f.weekly->calls.size(), 4u);
    EXPECT_EQ(f.weekly->calls[0], (Call{"accept", "t1", std::nullopt})) << "no configuration held";
    EXPECT_EQ(f.weekly->calls[1], (Call{"refresh", "foreground", std::nullopt}));
    EXPECT_EQ(f.weekly->calls[2], (Call{"accept", "t1", 7}));
    EXPECT_EQ(f.configChanges, 2) << "each successful accept reloads the screen's terms once";
    EXPECT_FALSE(card->errorMessage.get());
}

TEST(SuggestionCardModelTest, AConflictFetchesTheConfigurationOnceWithTheRoutedIdentityAndRetries)
{
    // The routing is global state. Declared before the fixture, the reset is destroyed last, and
    // it also runs when an ASSERT returns early.
    const RoutingReset reset;
    CardFixture f;
    AIProxyRouting::setConfig(AIProxyConfig{.proxyBaseURL = platform::Url::parse(f.service.server.baseURL()).value(),
                                            .bearerUUID = "DEVICE-UUID"});
    // A held version of 5 against the service's 7 tells the two accepts apart: 5 is refused, the
    // fetch brings 7 and the retry sends it.
    f.configs.apply(PromptConfig{.version = 5});
    f.weekly->acceptAnswers = {Kind::conflict, Kind::ok};
    auto card = f.termCard();

    f.run(card->accept());

    EXPECT_EQ(f.weekly->calls,
              (std::vector<Call>{{"accept", "t1", 5}, {"accept", "t1", 7}, {"refresh", "foreground", std::nullopt}}))
        << "the retry carries the version just fetched, then the report is refreshed";
    ASSERT_EQ(f.service.count("GET"), 1);
    EXPECT_EQ(f.service.server.requests()[0].headers.value("Authorization"), "Bearer DEVICE-UUID");
    EXPECT_EQ(f.configChanges, 1);
    EXPECT_FALSE(card->errorMessage.get());
    EXPECT_FALSE(card->isBusy.get());
}

TEST(SuggestionCardModelTest, TwoConflictsEndAfterTwoRequestsAndOneFetchWithTheAcceptText)
{
    CardFixture f;
    // Two conflicts use up the single retry: accept, GET, accept, then the error. No report
    // refresh and no reload of the terms follow, since nothing was accepted.
    f.weekly->acceptAnswers = {Kind::conflict, Kind::conflict};
    auto card = f.termCard();

    f.run(card->accept());

    EXPECT_EQ(f.weekly->operations(), (std::vector<std::string>{"accept", "accept"}));
    EXPECT_EQ(f.service.count("GET"), 1);
    EXPECT_EQ(card->errorMessage.get(), "Config changed on another device — refresh and try again.");
    EXPECT_EQ(f.configChanges, 0);
    EXPECT_FALSE(card->isBusy.get()) << "the buttons are enabled again";
}

TEST(SuggestionCardModelTest, OutcomesOfEachDecisionShowTheirOwnTexts)
{
    // The answers are given in order, one for each request. An empty error means the earlier text
    // must be gone, and fetches counts the GETs for the configuration.
    struct Row {
        const char* why;
        bool accept;
        std::deque<Kind> answers;
        std::optional<std::string> error;
        std::vector<std::string> operations;
        int fetches;
    };
    const Row rows[] = {
        {"accept of a vanished suggestion ends at once, without a retry",
         true,
         {Kind::notFound},
         "This suggestion no longer exists.",
         {"accept"},
         0},
        {"accept that conflicts and then finds it gone",
         true,
         {Kind::conflict, Kind::notFound},
         "This suggestion no longer exists.",
         {"accept", "accept"},
         1},
        {"reject refreshes the report after ok", false, {Kind::ok}, std::nullopt, {"reject", "refresh"}, 0},
        {"reject of a vanished suggestion",
         false,
         {Kind::notFound},
         "This suggestion no longer exists.",
         {"reject"},
         0},
        {"reject never retries a conflict, and has its own text",
         false,
         {Kind::conflict},
         "Config changed on another device.",
         {"reject"},
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        CardFixture f;
        f.weekly->acceptAnswers = row.answers;
        f.weekly->rejectAnswers = row.answers;
        auto card = f.termCard();
        // A leftover error gives the row without an expected text its meaning: it passes only if
        // the action cleared this one.
        card->errorMessage = std::string("an earlier error");

        f.run(row.accept ? card->accept() : card->reject());

        EXPECT_EQ(card->errorMessage.get(), row.error);
        EXPECT_EQ(f.weekly->operations(), row.operations);
        EXPECT_EQ(f.service.count("GET"), row.fetches);
        EXPECT_EQ(f.configChanges, 0) << "only a successful accept reloads the terms";
        EXPECT_FALSE(card->isBusy.get());
    }
}

TEST(SuggestionCardModelTest, WhileADecisionIsInFlightNeitherButtonStartsAnother)
{
    CardFixture f;
    auto card = f.termCard();
    card->errorMessage = std::string("This suggestion no longer exists.");

    // start runs the task only until it waits on the fake's latency, and the clock is not moved
    // here, so the reject stays open while the other presses are tried.
    const auto first = f.start(card->reject());
    EXPECT_TRUE(card->isBusy.get());
    EXPECT_FALSE(card->errorMessage.get()) << "an action starts by clearing the error";
    // A press that is turned away ends at once instead of waiting on the clock, so its handle is
    // already done.
    EXPECT_TRUE(f.start(card->accept()).isDone());
    EXPECT_TRUE(f.start(card->reject()).isDone());
    f.finish(first);

    EXPECT_EQ(f.weekly->operations(), (std::vector<std::string>{"reject", "refresh"}));
    EXPECT_FALSE(card->isBusy.get());
}

TEST(SuggestionCardModelTest, PayloadsDecodeOnlyAsTheDocumentOfTheirOwnKind)
{
    struct Row {
        const char* why;
        SuggestionKind kind;
        std::string payload;
        bool term;
        bool prompt;
        std::size_t examples;
    };
    const Row rows[] = {
        {"a whole term payload", SuggestionKind::term, termPayload("a", "b", 3), true, false, 3},
        {"no example ids: no count", SuggestionKind::term, termPayload("a", "b", 0), true, false, 0},
        {"not JSON at all", SuggestionKind::term, "not json", false, false, 0},
        {"a term payload missing its occurrences", SuggestionKind::term,
         R"({"spoken_form":"a","written_form":"b","example_record_ids":[]})", false, false, 0},
        {"a prompt payload under a term", SuggestionKind::term, promptPayload("x", "y", "z"), false, false, 0},
        {"a prompt payload", SuggestionKind::prompt, promptPayload(std::nullopt, "y", ""), false, true, 1},
    };
    CardFixture f;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        auto card = f.card(suggestionOf("s", row.kind, row.payload));
        EXPECT_EQ(card->decodedTerm().has_value(), row.term);
        EXPECT_EQ(card->decodedPrompt().has_value(), row.prompt);
        EXPECT_EQ(card->exampleCount(), row.examples);
        // Accept depends on the kind alone: a term card whose payload cannot be read still offers
        // it.
        EXPECT_EQ(card->canAccept(), row.kind == SuggestionKind::term) << "a prompt suggestion has no Accept";
    }
}

} // namespace
} // namespace tarnwell::test
