/*
 * Drives the Vocabulary screen's model through loading, saving, editing and weekly suggestions,
 * and compares its fields with what the loopback service received. A load GETs the configuration
 * into both the manager and the fields, then refreshes the weekly report. A save PUTs the fields
 * with the version last seen; a 409 makes it fetch the service's configuration, and without a
 * version it only refreshes. Terms added but not saved live in a draft file in the fixture's
 * folder, so replacing the fixture's model with a new one stands for a restart. Service answers
 * are scripted before the action that meets them.
 */
#include "VocabularyFixture.hpp"

#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Foundation/Dates.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "TarnwellCore/Commercial/IdentityUnavailableError.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"
#include "TestSupport/TestFiles.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tarnwell::test {
namespace {

using Term = PromptConfig::Term;
using namespace std::chrono_literals;

// Several tests depend on these exact entries: index 2 differs from index 0 only in case, one hint
// is empty, and each entry has an "r" somewhere. Changing the list changes the expected filter
// results and the count of four.
std::vector<Term> someTerms()
{
    return {{"Zephyrine", "zephyr in"}, {"Kestrel", ""}, {"zephyrine", "lower case twin"}, {"Ophir", "oh fear"}};
}

// Drops the hints but keeps order and repeats, so a filter result can be compared as a plain list.
std::vector<std::string> writtenForms(const std::vector<Term>& terms)
{
    std::vector<std::string> forms;
    for (const auto& term : terms) {
        forms.push_back(term.term);
    }
    return forms;
}

TEST(VocabularyViewModelTest, LoadingShowsTheServiceConfigurationAndOnlyThenRefreshesTheWeeklyReport)
{
    VocabularyFixture f;
    EXPECT_TRUE(f.model->isLoading.get());
    // Empty until the weekly fake is called, so the later comparison with false fails both when
    // the refresh came too early and when it did not come at all.
    std::optional<bool> loadingAtWeeklyRefresh;
    f.weekly->onCall = [&](const FakeWeeklyReportSource::Call&) { loadingAtWeeklyRefresh = f.model->isLoading.get(); };

    f.loaded();

    EXPECT_EQ(f.model->normalizationPrompt.get(), "Service clean-up prompt");
    EXPECT_EQ(f.model->editPrompt.get(), "Service edit prompt");
    EXPECT_EQ(f.model->terms.get(), (std::vector<Term>{{"Zephyrine", "zephyr in"}}));
    EXPECT_EQ(f.model->currentVersion.get(), 7);
    EXPECT_FALSE(f.model->isLoading.get());
    EXPECT_EQ(loadingAtWeeklyRefresh, false) << "the weekly report is refreshed after the loading overlay went";
    EXPECT_EQ(f.weekly->calls, (std::vector<FakeWeeklyReportSource::Call>{{"refresh", "foreground", std::nullopt}}));
    EXPECT_EQ(f.configs.currentVersion(), 7) << "the manager dictation reads was refreshed too";
    EXPECT_FALSE(f.model->statusMessage.get());
}

// While the keyring is locked every request would go out with an empty bearer: the screen sends
// none, says why on loading and on "Save to Cloud", and loads under the identity once the
// application says it can be read. A screen that loaded normally does not load again.
TEST(VocabularyViewModelTest, ALockedKeyringSendsNothingIsNamedAndTheUnlockLoadsTheScreenAgain)
{
    VocabularyFixture f;
    const std::string keyring =
        std::string(VocabularyViewModel::errorPrefix) + std::string(IdentityUnavailableError::message);
    // The model asks the fixture through a callback, so flipping this flag takes effect on the
    // model that already exists.
    f.identityReadable = false;
    f.loaded();
    EXPECT_FALSE(f.model->isLoading.get());
    EXPECT_EQ(f.model->statusMessage.get(), keyring);
    EXPECT_TRUE(f.model->isStatusFailure());
    // With no configuration fetched, the editors fall back to the built-in prompt rather than
    // staying blank.
    EXPECT_EQ(f.model->normalizationPrompt.get(), PromptConfigManager::defaultNormalizationSystem);
    f.run(f.model->save());
    EXPECT_EQ(f.model->statusMessage.get(), keyring) << "Save to Cloud names the keyring";
    EXPECT_FALSE(f.model->isSaving.get());
    // The reload that follows an accepted term is a separate way to the service, so it is tried as
    // well before the request list is checked to be empty.
    f.run(f.model->refreshAfterTermAccept());
    EXPECT_TRUE(f.service.server.requests().empty()) << "nothing goes out without the identity";

    f.identityReadable = true;
    f.notifications.post(std::string(AppNotifications::accountIdentityDidBecomeReadable));
    // The notification starts the load inside the model and gives the test no handle to finish, so
    // the test waits for its effects: version 7 from the service and a second weekly call.
    f.until([&] { return f.model->currentVersion.get() == 7 && f.weekly->calls.size() == 2; });
    // The weekly call is counted while its refresh may still be running; waiting for the end keeps
    // that work out of the check of the second notification below.
    f.until([&] { return !f.weekly->isRefreshing().get(); });
    EXPECT_EQ(f.model->normalizationPrompt.get(), "Service clean-up prompt");
    EXPECT_FALSE(f.model->statusMessage.get()) << "the keyring is no longer named";
    EXPECT_EQ(f.service.count("GET"), 1);

    // The screen has loaded by now, so the same notification must add nothing: one request and two
    // weekly calls, as before.
    f.notifications.post(std::string(AppNotifications::accountIdentityDidBecomeReadable));
    f.main.runUntilIdle();
    EXPECT_EQ(f.service.server.requests().size(), 1u);
    EXPECT_EQ(f.weekly->calls.size(), 2u);
}

TEST(VocabularyViewModelTest, WithoutAnyConfigurationTheBuiltInPromptsShowAndSaveOnlyRefreshesUntilAVersionArrives)
{
    VocabularyFixture f;
    // A 503 on the GET leaves the manager without any configuration, which is the state in which a
    // save has no version to send.
    f.service.getStatus = 503;
    f.loaded();
    EXPECT_EQ(f.model->normalizationPrompt.get(), PromptConfigManager::defaultNormalizationSystem);
    EXPECT_EQ(f.model->editPrompt.get(), PromptConfigManager::defaultEditSystem);
    EXPECT_TRUE(f.model->terms.get().empty());
    EXPECT_FALSE(f.model->currentVersion.get());
    EXPECT_FALSE(f.model->isLoading.get()) << "a failed load still ends the loading state, silently";
    EXPECT_FALSE(f.model->statusMessage.get());

    // The second round shows that a failed refresh leaves the model as it was: saving is possible
    // again, and the next press still refreshes instead of sending a PUT.
    for (int attempt = 0; attempt < 2; ++attempt) {
        f.run(f.model->save());
        ASSERT_TRUE(f.model->statusMessage.get());
        EXPECT_TRUE(f.model->statusMessage.get()->starts_with(VocabularyViewModel::errorPrefix))
            << "a refresh that failed is not reported as done: " << *f.model->statusMessage.get();
        EXPECT_FALSE(f.model->isSaving.get());
    }
    EXPECT_EQ(f.service.count("PUT"), 0) << "nothing is sent without a version";

    f.service.getStatus = 200;
    // Text typed before any version is known does not survive: the press turns into a refresh, and
    // the service's prompt takes the place of this one. Only the press after it could send a PUT.
    f.model->normalizationPrompt = "typed meanwhile";
    f.run(f.model->save());
    EXPECT_EQ(f.service.count("PUT"), 0);
    EXPECT_EQ(f.model->normalizationPrompt.get(), "Service clean-up prompt")
        << "the service's prompts replace the screen";
    EXPECT_EQ(f.model->currentVersion.get(), 7);
    EXPECT_EQ(f.model->statusMessage.get(), std::string(VocabularyViewModel::refreshedText));
    EXPECT_FALSE(f.model->isStatusFailure()) << "the refreshed text is green";
    EXPECT_EQ(f.configs.currentVersion(), 7) << "dictation uses the refreshed configuration";
}

TEST(VocabularyViewModelTest, AnAddedTermSurvivesAQuitAFailedSaveAndARefreshUntilASaveTakesIt)
{
    VocabularyFixture f;
    // The service is down from the start, so when the term is added the draft file is the only
    // place that can carry it over the restart.
    f.service.getStatus = 503;
    f.loaded();
    f.model->newTerm = "Kestrel";
    f.model->newHint = "the bird";
    f.model->addTerm();
    const Term added{"Kestrel", "the bird"};
    // The mask keeps the nine read, write and execute bits, so set-id or sticky bits cannot
    // disturb the comparison.
    EXPECT_EQ(std::filesystem::status(f.draftFile()).permissions() & std::filesystem::perms::all,
              platform::Paths::privateFilePermissions)
        << "the user's own words are the owner's only";

    // Quit before any save: the next start shows the term again and says it is not saved.
    f.model = f.makeModel();
    f.service.getStatus = 200;
    f.loaded();
    // The service's terms come first and the draft's are appended, so the unsaved term ends up
    // last.
    EXPECT_EQ(f.model->terms.get(), (std::vector<Term>{{"Zephyrine", "zephyr in"}, added}));
    EXPECT_EQ(f.model->statusMessage.get(), "Unsaved terms kept on this computer — tap Save to Cloud")
        << "the computer it runs on, in this desktop's words";

    // A failed save and a save refused for another device's version both keep it.
    f.service.putAnswer = platform::HttpTestServer::Response{.status = 500, .body = "down"};
    f.run(f.model->save());
    f.service.putAnswer = platform::HttpTestServer::Response{.status = 409, .body = "{}"};
    // Changed before the save so that the fetch after the 409 finds another device's list. The
    // result is that list plus the draft: "Other", then "Kestrel".
    f.service.set("terms", {{{"term", "Other"}, {"hint", ""}}});
    f.service.set("version", 12);
    f.run(f.model->save());
    EXPECT_EQ(f.model->statusMessage.get(), std::string(VocabularyViewModel::conflictText));
    EXPECT_EQ(f.model->terms.get(), (std::vector<Term>{{"Other", ""}, added}));

    f.service.putAnswer.reset();
    f.run(f.model->save());
    EXPECT_EQ(f.model->statusMessage.get(), "Saved ✓");
    // Two terms go out, the service's "Other" and the kept "Kestrel", so the save sends the merged
    // list and not just the draft.
    EXPECT_EQ(f.service.lastPut()["terms"].size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(f.draftFile())) << "a saved term leaves the draft";

    // The fake service answers a PUT with a changed copy and leaves its own configuration alone,
    // so this restart can show only that no draft is announced, not that the term is listed.
    f.model = f.makeModel();
    f.loaded();
    EXPECT_FALSE(f.model->statusMessage.get());
}

TEST(VocabularyViewModelTest, ARemovedUnsavedTermDoesNotComeBack)
{
    VocabularyFixture f;
    f.loaded();
    f.model->newTerm = "Kestrel";
    f.model->addTerm();
    // Adding wrote the term to the draft, so removing it has to take it out of the file too;
    // otherwise the restart below would list it again and announce unsaved terms.
    f.model->removeTerm("Kestrel");

    f.model = f.makeModel();
    f.loaded();
    EXPECT_EQ(f.model->terms.get(), (std::vector<Term>{{"Zephyrine", "zephyr in"}}));
    EXPECT_FALSE(f.model->statusMessage.get());
}

// Drafts written by hand or by earlier versions: a term needs only its written form.
TEST(VocabularyViewModelTest, ADraftTermWithoutAHintIsReadAndKeptWhenAnotherIsAdded)
{
    VocabularyFixture f;
    // One entry lacks the hint and the other has it as null; both must read as an empty hint.
    testsupport::writeFile(f.draftFile(), R"([{"term": "Kestrel"}, {"term": "Ophir", "hint": null}])");
    // The fixture made its first model before this file existed, so a new one is needed to start
    // with the draft in place.
    f.model = f.makeModel();
    f.loaded();
    EXPECT_EQ(f.model->terms.get(), (std::vector<Term>{{"Zephyrine", "zephyr in"}, {"Kestrel", ""}, {"Ophir", ""}}));
    EXPECT_EQ(f.model->statusMessage.get(), std::string(VocabularyViewModel::draftKeptText));

    // Adding a term writes the draft again. The restart that follows shows whether the two terms
    // read from the old file were written along with the new one.
    f.model->newTerm = "Quillon";
    f.model->addTerm();

    f.model = f.makeModel();
    f.loaded();
    EXPECT_EQ(f.model->terms.get(),
              (std::vector<Term>{{"Zephyrine", "zephyr in"}, {"Kestrel", ""}, {"Ophir", ""}, {"Quillon", ""}}));
}

// A draft that cannot be read is the user's words all the same: it is moved aside whole before
// the first new term is written where it was.
TEST(VocabularyViewModelTest, AnUnreadableDraftIsKeptAsideBeforeAnyTermIsWritten)
{
    // Each text fails in its own way: broken JSON, the wrong outer type, a wrong type in either
    // field, or no content. An empty file counts as damaged, not as an empty draft, so it is moved
    // aside too.
    const struct {
        const char* reason;
        std::string text;
    } drafts[] = {
        {"cut off mid-write", R"([{"term": "Kestrel", "hi)"},
        {"an object, not a list", R"({"term": "Kestrel"})"},
        {"a written form that is not text", R"([{"term": 7, "hint": "seven"}])"},
        {"a hint that is not text", R"([{"term": "Kestrel", "hint": ["the", "bird"]}])"},
        {"empty", ""},
    };
    for (const auto& draft : drafts) {
        SCOPED_TRACE(draft.reason);
        VocabularyFixture f;
        testsupport::writeFile(f.draftFile(), draft.text);
        // Capturing starts before the new model is made, so the message is caught whether it is
        // written on reading the draft or on moving it.
        const platform::ConsoleCapture console;
        f.model = f.makeModel();
        f.loaded();
        // One bad entry spoils the whole draft: no term is taken from it, and the screen lists
        // just the service's terms.
        EXPECT_EQ(f.model->terms.get(), (std::vector<Term>{{"Zephyrine", "zephyr in"}}));

        f.model->newTerm = "Quillon";
        f.model->addTerm();

        auto aside = f.draftFile();
        aside += ".corrupt";
        EXPECT_EQ(testsupport::readFile(aside), draft.text) << "kept byte for byte";
        EXPECT_TRUE(console.contains(aside.string())) << "the log says where it went";
        // After the move the draft is a fresh file, so the restart finds only the term added
        // since, next to the service's.
        f.model = f.makeModel();
        f.loaded();
        EXPECT_EQ(f.model->terms.get(), (std::vector<Term>{{"Zephyrine", "zephyr in"}, {"Quillon", ""}}));
    }
}

TEST(VocabularyViewModelTest, AnUnreadableDraftThatCannotBeMovedAsideIsNeverWrittenOver)
{
    VocabularyFixture f;
    const std::string damaged = R"([{"term": "Kestrel", "hi)";
    testsupport::writeFile(f.draftFile(), damaged);
    // Every name for a copy is taken by earlier damage.
    for (int number = 1; number <= 100; ++number) {
        auto copy = f.draftFile();
        // The first copy has no number and the rest count from 2, so the loop takes ".corrupt",
        // ".corrupt-2" and so on up to ".corrupt-100".
        copy += number == 1 ? std::string(".corrupt") : ".corrupt-" + std::to_string(number);
        testsupport::writeFile(copy, "earlier damage");
    }
    f.model = f.makeModel();
    f.loaded();

    f.model->newTerm = "Quillon";
    f.model->addTerm();

    EXPECT_EQ(f.model->terms.get(), (std::vector<Term>{{"Zephyrine", "zephyr in"}, {"Quillon", ""}}))
        << "the new term is on the screen";
    // The price of keeping the damaged text is that the new term is not in the draft file: it is
    // on the screen, but a restart before a save would not bring it back from there.
    EXPECT_EQ(testsupport::readFile(f.draftFile()), damaged);
}

TEST(VocabularyViewModelTest, AConfigurationWithoutAVersionOnlyEverRefreshes)
{
    VocabularyFixture f;
    // The prompts and terms still arrive, but a null version gives a save nothing to send as the
    // expected one.
    f.service.set("version", nullptr);
    f.loaded();
    f.run(f.model->save());
    // The first refresh again brought no version, so the second press takes the same path and
    // still reports success.
    f.run(f.model->save());
    EXPECT_EQ(f.service.count("PUT"), 0);
    EXPECT_EQ(f.model->statusMessage.get(), std::string(VocabularyViewModel::refreshedText));
}

TEST(VocabularyViewModelTest, ASuccessfulSaveSendsEverythingKeepsTheEditsAndPutsTheAnswerInForce)
{
    VocabularyFixture f;
    f.loaded();
    f.model->normalizationPrompt = "My clean-up prompt";
    f.model->editPrompt = "My edit prompt";
    // The terms are set on the field directly, which is enough for a save, since it sends what the
    // fields hold.
    f.model->terms = someTerms();
    f.model->filterText = "kes";
    // The answer differs from the edits on purpose. It shows where each side ends up: the manager
    // takes "As stored", while the editors and the term list keep what was sent.
    f.service.putAnswer = platform::HttpTestServer::Response{.status = 200,
                                                             .body = nlohmann::json{
                                                                 {"normalization_system", "As stored"},
                                                                 {"edit_system", "As stored"},
                                                                 {"terms", nlohmann::json::array()},
                                                                 {"version", 8},
                                                                 {"updated_at",
                                                                  "x"}}.dump()};
    // The save time is read from the fixture's manual clock, so it can be compared exactly instead
    // of within a tolerance.
    f.clock.setWallNow(std::chrono::sys_days{std::chrono::year{2025} / 3 / 14} + 9h + 26min);

    f.run(f.model->save());

    const auto body = f.service.lastPut();
    EXPECT_EQ(body["normalization_system"], "My clean-up prompt");
    EXPECT_EQ(body["edit_system"], "My edit prompt");
    EXPECT_EQ(body["terms"].size(), 4u) << "the whole list, not the filtered one";
    // The twin that differs only in case is sent as its own entry, in its original position;
    // saving does not merge or sort terms.
    EXPECT_EQ(body["terms"][2], (nlohmann::json{{"term", "zephyrine"}, {"hint", "lower case twin"}}));
    EXPECT_EQ(body["expected_version"], 7);
    EXPECT_FALSE(body.contains("resolved_suggestion_id"));

    EXPECT_EQ(f.model->statusMessage.get(), "Saved ✓");
    EXPECT_FALSE(f.model->isStatusFailure());
    EXPECT_EQ(f.model->lastSavedAt.get(), f.clock.wallNow());
    EXPECT_EQ(f.model->currentVersion.get(), 8);
    EXPECT_EQ(f.model->normalizationPrompt.get(), "My clean-up prompt") << "the editors keep what the user typed";
    EXPECT_EQ(f.model->terms.get(), someTerms());
    EXPECT_EQ(f.configs.currentConfig()->normalization_system, "As stored") << "dictation uses the answer at once";
    EXPECT_EQ(f.configs.currentVersion(), 8);

    // Without a scripted answer the service replies with the expected version plus one, so sending
    // 8 must leave the model at 9.
    f.service.putAnswer.reset();
    f.run(f.model->save());
    EXPECT_EQ(f.service.lastPut()["expected_version"], 8) << "a second save goes out against the new version";
    EXPECT_EQ(f.model->currentVersion.get(), 9);
    EXPECT_EQ(f.model->statusMessage.get(), "Saved ✓");
}

TEST(VocabularyViewModelTest, ASaveRefusedForAnotherDevicesVersionShowsTheServiceConfigurationInstead)
{
    VocabularyFixture f;
    f.loaded();
    f.model->normalizationPrompt = "My unsaved prompt";
    // Set on the field and not through addTerm, these terms are replaced by the service's list
    // after the conflict. A term added through addTerm is put back from the draft, as the test of
    // the failed saves shows.
    f.model->terms = someTerms();
    f.service.putAnswer = platform::HttpTestServer::Response{.status = 409, .body = "{\"detail\":\"version\"}"};
    f.service.set("normalization_system", "Other device's prompt");
    f.service.set("terms", {{{"term", "Other"}, {"hint", ""}}});
    // All three values are in place before the save because the model fetches them within it,
    // right after the 409.
    f.service.set("version", 12);

    f.run(f.model->save());

    EXPECT_EQ(f.model->statusMessage.get(), "Error: Config changed on another device — refreshed");
    EXPECT_TRUE(f.model->isStatusFailure());
    EXPECT_EQ(f.model->normalizationPrompt.get(), "Other device's prompt");
    EXPECT_EQ(f.model->terms.get(), (std::vector<Term>{{"Other", ""}}));
    EXPECT_EQ(f.model->currentVersion.get(), 12);
    // A refused save must not look like a saved one: the save time stays empty although the fields
    // were refreshed.
    EXPECT_FALSE(f.model->lastSavedAt.get());
    EXPECT_FALSE(f.model->isSaving.get());

    f.service.putAnswer.reset();
    // The conflict also moved the model to version 12, so the second press sends the other
    // device's prompt against that version and succeeds.
    f.run(f.model->save());
    EXPECT_EQ(f.service.lastPut()["normalization_system"], "Other device's prompt") << "a second press saves those";
    EXPECT_EQ(f.service.lastPut()["expected_version"], 12);
    EXPECT_EQ(f.model->statusMessage.get(), "Saved ✓");
}

TEST(VocabularyViewModelTest, AnyOtherSaveFailureShowsItsDescriptionAndChangesNothingElse)
{
    struct Row {
        const char* why;
        platform::HttpTestServer::Response answer;
        std::string status;
    };
    // Fifty characters over the limit, so the expected text is the prefix, the status 502 and the
    // first 200 of them.
    const std::string longBody(250, 'x');
    const Row rows[] = {
        {"a server error shows the status and the body",
         {.status = 500, .body = "{\"error\":\"boom\"}"},
         "Error: HTTP 500: {\"error\":\"boom\"}"},
        {"a long body is cut at 200 characters",
         {.status = 502, .body = longBody},
         "Error: HTTP 502: " + longBody.substr(0, 200)},
        {"an empty body names only the status", {.status = 400, .body = ""}, "Error: HTTP error: 400"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        VocabularyFixture f;
        f.loaded();
        f.model->normalizationPrompt = "My prompt";
        f.model->terms = someTerms();
        // Scripted after the load, so the model holds version 7 and the save really sends a PUT
        // instead of refreshing.
        f.service.putAnswer = row.answer;

        f.run(f.model->save());

        EXPECT_EQ(f.model->statusMessage.get(), row.status);
        EXPECT_TRUE(f.model->isStatusFailure());
        EXPECT_EQ(f.model->normalizationPrompt.get(), "My prompt");
        EXPECT_EQ(f.model->terms.get(), someTerms());
        EXPECT_EQ(f.model->currentVersion.get(), 7);
        // The one GET is the load's own. Only a 409 makes a save fetch the configuration, so other
        // failures leave the unsaved edits on screen.
        EXPECT_EQ(f.service.count("GET"), 1) << "no refresh after a plain failure";

        f.service.putAnswer.reset();
        f.run(f.model->save());
        EXPECT_EQ(f.service.lastPut()["normalization_system"], "My prompt") << "pressing Save again resends";
    }
}

TEST(VocabularyViewModelTest, AnAnswerThatDoesNotDecodeOrNoServiceAtAllIsAnErrorText)
{
    VocabularyFixture f;
    f.loaded();
    // The status is a success but the body is no JSON, so the save must fail on decoding and keep
    // version 7.
    f.service.putAnswer = platform::HttpTestServer::Response{.status = 200, .body = "not json"};
    platform::LogCapture log;
    f.run(f.model->save());
    EXPECT_EQ(f.model->statusMessage.get(), "Error: The service's answer could not be read.")
        << "the parser's own text says nothing to the user";
    // The parser's message, kept from the user, still has to reach the log, where it explains the
    // failure.
    EXPECT_TRUE(log.contains("[Vocabulary] saving to the cloud failed: [json.exception.parse_error"));
    EXPECT_EQ(f.model->currentVersion.get(), 7);

    // A service that is gone: the port no longer answers.
    auto unreachable = f.makeModel("http://127.0.0.1:1");
    // This model has not loaded anything. Giving it a version by hand makes the save attempt a PUT
    // instead of turning into a refresh.
    unreachable->currentVersion = 3;
    f.run(unreachable->save());
    ASSERT_TRUE(unreachable->statusMessage.get());
    EXPECT_TRUE(unreachable->statusMessage.get()->starts_with("Error: ")) << *unreachable->statusMessage.get();
    // The connection error's wording is not fixed here; the check only asks that some description
    // follows the prefix.
    EXPECT_GT(unreachable->statusMessage.get()->size(), VocabularyViewModel::errorPrefix.size());
    EXPECT_FALSE(unreachable->isSaving.get());
}

TEST(VocabularyViewModelTest, ASaveInFlightSendsTheValuesItStartedWithAndCannotStartTwice)
{
    VocabularyFixture f;
    f.loaded();
    f.model->statusMessage = std::string("Saved ✓");
    f.model->normalizationPrompt = "Before the press";
    // The gate holds back the answer to the PUT and has to be set before the save starts, because
    // the service attaches it to the answer while handling the request.
    f.service.putGate = std::make_shared<platform::HttpTestServer::Gate>();

    const auto first = f.start(f.model->save());
    EXPECT_TRUE(f.model->isSaving.get());
    EXPECT_FALSE(f.model->statusMessage.get()) << "a save starts by clearing the status";
    const auto second = f.start(f.model->save());
    EXPECT_TRUE(second.isDone()) << "a second press while saving does nothing";
    // Both changes come after the save took its values. The PUT must still carry the text from
    // before the press, and the screen must show the last change, which is the reset to the
    // defaults.
    f.model->normalizationPrompt = "Typed during the save";
    f.model->resetToDefaults();
    f.model->newTerm = "still editable";

    // Two requests are the load's GET and this PUT. The gate must be opened before finish, which
    // would otherwise wait for an answer that is held back.
    f.service.server.waitForRequests(2);
    f.service.putGate->open();
    f.finish(first);

    EXPECT_EQ(f.service.count("PUT"), 1);
    EXPECT_EQ(f.service.lastPut()["normalization_system"], "Before the press");
    EXPECT_EQ(f.model->normalizationPrompt.get(), PromptConfigManager::defaultNormalizationSystem)
        << "what was typed during the save stays on screen after a success";
    EXPECT_FALSE(f.model->isSaving.get());
}

TEST(VocabularyViewModelTest, ResetToDefaultsChangesOnlyThePromptsAndSendsNothing)
{
    VocabularyFixture f;
    f.loaded();
    // Saving first gives the status, the save time and version 8 real values, so that a reset
    // which cleared any of them would be noticed.
    f.run(f.model->save());
    const auto savedAt = f.model->lastSavedAt.get();
    f.model->terms = someTerms();
    // Counting requests before and after covers any kind of request, not just a PUT.
    const auto requests = f.service.server.requests().size();

    f.model->resetToDefaults();

    EXPECT_EQ(f.model->normalizationPrompt.get(), PromptConfigManager::defaultNormalizationSystem);
    EXPECT_EQ(f.model->editPrompt.get(), PromptConfigManager::defaultEditSystem);
    EXPECT_EQ(f.model->terms.get(), someTerms());
    EXPECT_EQ(f.model->statusMessage.get(), "Saved ✓");
    EXPECT_EQ(f.model->lastSavedAt.get(), savedAt);
    EXPECT_EQ(f.model->currentVersion.get(), 8);
    EXPECT_EQ(f.service.server.requests().size(), requests);
}

// Adding cleans both fields at their ends, appends the term and clears the inputs and the status.
// If nothing is left of the term, it changes none of these, so the typed hint stays.
TEST(VocabularyViewModelTest, AddingTrimsSpacesAndTabsButKeepsLineBreaks)
{
    struct Row {
        const char* why;
        std::string term;
        std::string hint;
        std::optional<Term> added;
    };
    const Row rows[] = {
        {"spaces and tabs around both fields go", "  Kestrel\t", " \tkes trel  ", Term{"Kestrel", "kes trel"}},
        {"a hint of spaces only is stored empty", "Ophir", "   ", Term{"Ophir", ""}},
        {"other Unicode space separators are trimmed too", "\u00a0Ophir\u2003", "", Term{"Ophir", ""}},
        {"line breaks are not trimmed", "Ophir\n", "", Term{"Ophir\n", ""}},
        {"a term of spaces only adds nothing", " \t ", "hint", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        VocabularyFixture f;
        // No load is needed: the model adds to whatever its field holds, and one existing entry
        // shows that the new one goes to the end.
        f.model->terms = std::vector<Term>{{"Zephyrine", ""}};
        f.model->statusMessage = std::string("Error: old");
        f.model->newTerm = row.term;
        f.model->newHint = row.hint;

        f.model->addTerm();

        if (row.added) {
            EXPECT_EQ(f.model->terms.get(), (std::vector<Term>{{"Zephyrine", ""}, *row.added}))
                << "appended at the end";
            EXPECT_EQ(f.model->newTerm.get(), "");
            EXPECT_EQ(f.model->newHint.get(), "");
            EXPECT_FALSE(f.model->statusMessage.get()) << "adding a term clears the status";
        } else {
            EXPECT_EQ(f.model->terms.get().size(), 1u);
            EXPECT_EQ(f.model->newHint.get(), "hint");
            // The old error stays because nothing was added; only a real addition clears the
            // status.
            EXPECT_TRUE(f.model->statusMessage.get());
        }
    }
}

// The typed text is trimmed and compared without regard to case, against written forms only. An
// input of spaces trims to nothing and counts as no duplicate.
TEST(VocabularyViewModelTest, TheDuplicateGuardComparesWrittenFormsIgnoringCase)
{
    struct Row {
        const char* why;
        std::string typed;
        bool duplicate;
    };
    const Row rows[] = {
        {"the same word in another case", "zephyrine", true},
        {"the same word with spaces around it", "  ZEPHYRINE ", true},
        {"a longer word", "Zephyrine2", false},
        {"a hint of an existing term is not a written form", "zephyr in", false},
        {"nothing typed", "   ", false},
    };
    VocabularyFixture f;
    f.model->terms = std::vector<Term>{{"Zephyrine", "zephyr in"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        f.model->newTerm = row.typed;
        EXPECT_EQ(f.model->isNewTermDuplicate(), row.duplicate);
    }
    f.model->newTerm = " zephyrine ";
    // Both texts quote the input trimmed but in the case it was typed, not the "Zephyrine" it
    // collides with.
    EXPECT_EQ(f.model->duplicateText(), "\"zephyrine\" already in dictionary");
    EXPECT_EQ(f.model->addButtonTitle(), "Add \"zephyrine\"");
}

TEST(VocabularyViewModelTest, DeletingRemovesEveryTermWithExactlyThatWrittenForm)
{
    VocabularyFixture f;
    f.model->terms = std::vector<Term>{{"Zephyrine", "a"}, {"zephyrine", "b"}, {"Zephyrine", "c"}, {"Kestrel", ""}};
    f.model->statusMessage = std::string("Saved ✓");

    // Removal is by exact text, unlike the duplicate check: the first and third entries go
    // together, while the lower-case twin stays with its own hint.
    f.model->removeTerm("Zephyrine");

    EXPECT_EQ(f.model->terms.get(), (std::vector<Term>{{"zephyrine", "b"}, {"Kestrel", ""}}));
    EXPECT_EQ(f.model->statusMessage.get(), "Saved ✓") << "deleting leaves the status";
    EXPECT_EQ(f.service.server.requests().size(), 0u);
}

// Trimming only decides whether there is a filter at all. The match itself uses the text as typed,
// without regard to case, and looks at the written form and the hint.
TEST(VocabularyViewModelTest, TheFilterMatchesItsUntrimmedTextInWrittenFormsAndHints)
{
    struct Row {
        const char* why;
        std::string filter;
        std::vector<std::string> shown;
    };
    // In the row with "r " the matches come from the hints "zephyr in" and "lower case twin"; "oh
    // fear" ends in an "r" with no space after it, so "Ophir" drops out.
    const Row rows[] = {
        {"no filter lists everything", "", {"Zephyrine", "Kestrel", "zephyrine", "Ophir"}},
        {"spaces only are no filter", "   ", {"Zephyrine", "Kestrel", "zephyrine", "Ophir"}},
        {"matches written forms and hints whatever their case", "PH", {"Zephyrine", "zephyrine", "Ophir"}},
        {"the filter's own spaces take part: \"r\" alone would match all four", "r ", {"Zephyrine", "zephyrine"}},
        {"a hint alone matches", "fear", {"Ophir"}},
        {"nothing matches", "xyz", {}},
    };
    VocabularyFixture f;
    f.model->terms = someTerms();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        f.model->filterText = row.filter;
        EXPECT_EQ(writtenForms(f.model->filteredTerms()), row.shown);
    }
    f.model->filterText = " xyz ";
    EXPECT_EQ(f.model->noMatchText(), "No terms match \" xyz \"");
    EXPECT_EQ(f.model->termsTitle(), "Terms Dictionary (4)") << "the count is of all terms, not the filtered ones";
}

// Only pending suggestions are offered. The accepted t3 and the rejected p2 drop out, and t2 stays
// ahead of t1 because the report lists it first; nothing sorts by id.
TEST(VocabularyViewModelTest, PendingSuggestionsAreSplitByKindInTheReportsOrder)
{
    VocabularyFixture f;
    EXPECT_TRUE(f.model->pendingTermSuggestions().empty()) << "no report counts as empty";
    // Set before the load, since the weekly refresh at the end of the load is what brings this
    // report to the model.
    f.weekly->serverReport =
        WeeklyReport{.weekStart = "2024-12-30",
                     .status = ReportStatus::success,
                     .suggestions = std::vector<WeeklySuggestion>{
                         suggestionOf("t2", SuggestionKind::term, termPayload("kes troll", "Kestrel")),
                         suggestionOf("p1", SuggestionKind::prompt, promptPayload(std::nullopt, "Keep lists.", "")),
                         suggestionOf("t1", SuggestionKind::term, termPayload("zef", "Zephyrine")),
                         suggestionOf("t3", SuggestionKind::term, termPayload("a", "b"), SuggestionStatus::accepted),
                         suggestionOf("p2", SuggestionKind::prompt, "{}", SuggestionStatus::rejected),
                     }};
    f.loaded();

    std::vector<std::string> terms;
    for (const auto& s : f.model->pendingTermSuggestions()) {
        terms.push_back(s.id);
    }
    EXPECT_EQ(terms, (std::vector<std::string>{"t2", "t1"}));
    ASSERT_EQ(f.model->pendingPromptSuggestions().size(), 1u);
    EXPECT_EQ(f.model->pendingPromptSuggestions()[0].id, "p1");
}

// With no pending terms the block is visible just while a refresh runs. The loading text needs one
// thing more, that no report has arrived yet, so it shows in the first refresh and not in the
// second.
TEST(VocabularyViewModelTest, TheSuggestionsBlockFollowsTheRefreshAndLoadingShowsOnlyBeforeTheFirstReport)
{
    VocabularyFixture f;
    f.weekly->serverReport = WeeklyReport{.weekStart = "2024-12-30", .status = ReportStatus::success};
    EXPECT_FALSE(f.model->showsTermSuggestions());

    // start leaves the refresh waiting on the fake's latency, which holds the model in its
    // refreshing state for the checks until finish moves the clock.
    auto first = f.start(f.weekly->refreshLatest(false));
    EXPECT_TRUE(f.model->showsTermSuggestions()) << "the block shows while refreshing, with a count of 0";
    EXPECT_TRUE(f.model->showsSuggestionsLoading()) << "no report has been loaded yet";
    f.finish(first);
    EXPECT_FALSE(f.model->showsTermSuggestions());

    auto second = f.start(f.weekly->refreshLatest(false));
    EXPECT_TRUE(f.model->showsTermSuggestions());
    EXPECT_FALSE(f.model->showsSuggestionsLoading()) << "the previous report's cards stay while refreshing";
    f.finish(second);
}

TEST(VocabularyViewModelTest, ASuggestionKeepsItsModelWhileListedSoItsErrorTextSurvivesOtherRowsGoing)
{
    VocabularyFixture f;
    auto report = WeeklyReport{.weekStart = "2024-12-30",
                               .status = ReportStatus::success,
                               .suggestions = std::vector<WeeklySuggestion>{
                                   suggestionOf("p1", SuggestionKind::prompt, promptPayload("a", "b", "")),
                                   suggestionOf("p2", SuggestionKind::prompt, promptPayload("c", "d", "")),
                                   suggestionOf("t1", SuggestionKind::term, termPayload("zef", "Zephyrine")),
                               }};
    f.weekly->serverReport = report;
    f.loaded();
    // These pointers are kept to compare with the lists built after the refresh.
    const auto rows = f.model->promptSuggestionRows();
    const auto cards = f.model->termSuggestionCards();
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(cards.size(), 1u);

    // A single scripted answer goes to the first dismissal, that of p2, so the order of the next
    // two calls decides which row gets the error. p1 is dismissed with the fake's unscripted
    // answer.
    f.weekly->rejectAnswers = {SuggestionPatchResult::Kind::notFound};
    f.run(rows[1]->dismiss());
    f.run(rows[0]->dismiss());
    (*f.weekly->serverReport->suggestions)[0].status = SuggestionStatus::rejected;
    f.run(f.weekly->refreshLatest(false));

    const auto after = f.model->promptSuggestionRows();
    ASSERT_EQ(after.size(), 1u);
    // Comparing shared pointers compares the objects they point to, so a new model with equal
    // contents would fail here. A new one would also have lost the error text.
    EXPECT_EQ(after[0], rows[1]) << "the same model, not a new one";
    EXPECT_EQ(after[0]->errorMessage.get(), "Suggestion no longer exists.");
    EXPECT_EQ(f.model->termSuggestionCards()[0], cards[0]);
}

TEST(VocabularyViewModelTest, AcceptingATermReloadsTheTermsButKeepsUnsavedPromptEdits)
{
    VocabularyFixture f;
    f.weekly->serverReport = WeeklyReport{.weekStart = "2024-12-30",
                                          .status = ReportStatus::success,
                                          .suggestions = std::vector<WeeklySuggestion>{suggestionOf(
                                              "t1", SuggestionKind::term, termPayload("kes troll", "Kestrel"))}};
    f.loaded();
    // Added the way a user would, so the term is in the draft and can be put back after the reload
    // replaces the list.
    f.model->newTerm = "Unsaved";
    f.model->addTerm();
    f.model->normalizationPrompt = "Unsaved prompt edit";
    // Set only after addTerm, which empties the input and clears the status; set earlier, these
    // values would be gone before the accept.
    f.model->newTerm = "half typed";
    f.model->statusMessage = std::string("Error: old");
    // The service adds the accepted term on its side.
    f.service.set("terms",
                  {{{"term", "Zephyrine"}, {"hint", "zephyr in"}}, {{"term", "Kestrel"}, {"hint", "kes troll"}}});
    // The fake weekly service does not change the configuration itself, so the test writes the
    // accepted term and the next version by hand, to be found by the reload.
    f.service.set("version", 8);
    (*f.weekly->serverReport->suggestions)[0].status = SuggestionStatus::accepted;

    const auto card = f.model->termSuggestionCards().at(0);
    f.run(card->accept());
    // The accept's task can end before the reload of the terms that it sets off, so the test waits
    // for the new version before it looks at the list.
    f.main.runUntil([&] { return f.model->currentVersion.get() == 8; });

    EXPECT_EQ(f.model->terms.get(),
              (std::vector<Term>{{"Zephyrine", "zephyr in"}, {"Kestrel", "kes troll"}, {"Unsaved", ""}}))
        << "the accepted term is listed and the unsaved one still waits for a save";
    EXPECT_EQ(f.model->normalizationPrompt.get(), "Unsaved prompt edit");
    EXPECT_EQ(f.model->newTerm.get(), "half typed");
    EXPECT_EQ(f.model->statusMessage.get(), "Error: old");
    EXPECT_TRUE(f.model->termSuggestionCards().empty()) << "the card goes with the refreshed report";

    f.run(f.model->save());
    // The prompt edit was only kept aside from the reload, not lost: it goes out with the next
    // save, now against version 8 from the reload.
    EXPECT_EQ(f.service.lastPut()["normalization_system"], "Unsaved prompt edit");
    EXPECT_EQ(f.service.lastPut()["expected_version"], 8);
}

TEST(VocabularyViewModelTest, EveryFieldIsWrittenOnTheMainExecutorsThread)
{
    VocabularyFixture f;
    std::vector<std::thread::id> writers;
    // A write from a wrong thread is the very case looked for, and it could run at the same time
    // as another, so the list needs a lock.
    std::mutex mutex;
    auto watch = [&](auto& field) {
        return field.subscribe([&](const auto&) {
            const std::lock_guard lock(mutex);
            writers.push_back(std::this_thread::get_id());
        });
    };
    // The results of subscribe are held for the whole test. Declared after the list and the mutex,
    // they are destroyed before the two objects their callbacks use.
    const auto subscriptions =
        std::make_tuple(watch(f.model->normalizationPrompt), watch(f.model->editPrompt), watch(f.model->terms),
                        watch(f.model->isSaving), watch(f.model->isLoading), watch(f.model->statusMessage),
                        watch(f.model->lastSavedAt), watch(f.model->currentVersion));

    f.loaded();
    f.run(f.model->save());
    // Three saves cover the ways a save can end: accepted, refused with a fetch of the
    // configuration, and failed.
    f.service.putAnswer = platform::HttpTestServer::Response{.status = 409};
    f.run(f.model->save());
    f.service.putAnswer = platform::HttpTestServer::Response{.status = 500};
    f.run(f.model->save());

    // Without this check the loop would pass on an empty list even if no field had reported a
    // write.
    ASSERT_FALSE(writers.empty());
    for (const auto& writer : writers) {
        // The manual executor runs its work inside the test's own run calls, so the main thread
        // here is the one the test runs on.
        EXPECT_EQ(writer, std::this_thread::get_id());
    }
}

} // namespace
} // namespace tarnwell::test
