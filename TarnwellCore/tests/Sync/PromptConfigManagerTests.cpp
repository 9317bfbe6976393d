/*
 * Covers the life of a prompt configuration in PromptConfigManager: built-in defaults, download,
 * cache file and the prompts derived from its terms. A test scripts the reply with serve or fail,
 * runs a fetch to its end, then looks at the manager, the cache file and the captured output. The
 * manual clock decides when the next download is due. Cached or applied configurations take effect
 * without counting as downloads.
 */
#include "TarnwellCore/Sync/PromptConfigManager.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Foundation/Text.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TestSupport/TestFiles.hpp"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Response = platform::HttpTestServer::Response;

// Turns an asynchronous call into a blocking one: the executor is pumped until the task is done,
// and only then is the result collected.
void run(platform::Task<void> task)
{
    platform::ManualExecutor executor;
    const auto handle = platform::spawn(executor, std::move(task));
    executor.runUntil([&] { return handle.isDone(); });
    handle.get();
}

// Leaves profiles and the normalization format unset; tests that need them fill them in
// afterwards.
PromptConfig config(std::vector<PromptConfig::Term> terms, std::optional<std::int64_t> version = 3)
{
    return PromptConfig{.normalization_system = "Clean it.",
                        .edit_system = "Edit it.",
                        .terms = std::move(terms),
                        .version = version,
                        .updated_at = "2025-03-04T05:06:07Z"};
}

std::string bodyOf(const PromptConfig& value)
{
    const nlohmann::ordered_json json = value;
    return json.dump();
}

using testsupport::readFile;

class PromptConfigManagerTest : public ::testing::Test {
protected:
    platform::TemporaryDirectory folder{"prompt-config"};
    // The Tarnwell folder does not exist at first, so saving the cache has to create it.
    fs::path cacheFile = folder / "Tarnwell" / "prompt_config.json";
    platform::ManualClock clock;
    PromptConfigManager manager{clock, cacheFile};
    platform::HttpTestServer server;
    APIClient client{server.baseURL(), "client-token"};
    platform::ConsoleCapture console;
    platform::LogCapture log;

    // Replaces the reply for later requests, as fail does, so one test can go from a working
    // server to a broken one.
    void serve(const PromptConfig& value)
    {
        server.route("GET", "/config/prompts",
                     Response{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = bodyOf(value)});
    }
    void fail(int status) { server.route("GET", "/config/prompts", Response{.status = status, .body = "down"}); }
};

TEST_F(PromptConfigManagerTest, WithoutAConfigurationTheDefaultsApply)
{
    const auto normalization = manager.normalizationSystem();
    EXPECT_EQ(normalization, PromptConfigManager::defaultNormalizationSystem);
    // Characters and bytes are counted separately: 1166 against 1181, because some characters take
    // more than one byte. An accidental edit of the default text changes at least one of these
    // counts in most cases.
    EXPECT_EQ(platform::Text::graphemeCount(normalization), 1166u);
    EXPECT_EQ(normalization.size(), 1181u);
    EXPECT_EQ(std::count(normalization.begin(), normalization.end(), '\n'), 16);
    EXPECT_TRUE(normalization.ends_with("Output ONLY the polished text."));
    EXPECT_EQ(platform::Text::graphemeCount(manager.editSystem()), 193u);
    EXPECT_EQ(manager.editSystem(), PromptConfigManager::defaultEditSystem);
    EXPECT_EQ(platform::Text::graphemeCount(PromptConfigManager::knownTermsHeading), 61u);
    EXPECT_EQ(manager.sttBiasPrompt(), "");
    EXPECT_EQ(manager.normalizationFormat(), "none");
    EXPECT_EQ(manager.profiles(), Profile::builtInDefaults());
    EXPECT_TRUE(manager.terms().empty());
    EXPECT_EQ(manager.currentVersion(), std::nullopt);
    EXPECT_EQ(manager.currentConfig(), std::nullopt);
}

// The clean-up prompt lists every term exactly as stored, spaces and duplicates included. The bias
// prompt trims the terms and drops repeats without regard to case, keeping the first spelling.
TEST_F(PromptConfigManagerTest, TermsFeedTheCleanUpPromptAsStoredAndTheBiasPromptDeduplicated)
{
    auto value = config({{" Kubernetes ", "container platform"}, {"kubernetes", "again"}, {"Tarnwell", ""}});
    value.normalization_system = "";
    value.edit_system = "";
    value.normalization_format = "json_schema";
    // A list that is present but empty, which must not be replaced by the built-in profiles.
    value.profiles = std::vector<Profile>{};
    manager.apply(value);

    // The configured text is empty, so the result starts with the blank line before the heading. A
    // hint goes in brackets, an empty hint adds none, and no newline follows the last term.
    EXPECT_EQ(manager.normalizationSystem(), "\n\n### Known terms and proper nouns (use exactly as written):\n"
                                             "-  Kubernetes  (container platform)\n"
                                             "- kubernetes (again)\n"
                                             "- Tarnwell");
    EXPECT_EQ(manager.sttBiasPrompt(), "Kubernetes, Tarnwell");
    EXPECT_EQ(manager.editSystem(), "") << "an empty edit prompt is used as it is";
    EXPECT_EQ(manager.normalizationFormat(), "json_schema");
    EXPECT_TRUE(manager.profiles().empty()) << "an empty list from the service stays empty";
    EXPECT_EQ(manager.currentVersion(), 3);

    manager.apply(config({}));
    EXPECT_EQ(manager.normalizationSystem(), "Clean it.") << "no terms, no heading";
}

// The cached prompt is stored with the configuration's version, but the version alone cannot tell
// whether it is current. Each apply has to make it stale.
TEST_F(PromptConfigManagerTest, TheBiasPromptIsBuiltOncePerConfigurationPutInForce)
{
    EXPECT_EQ(manager.sttBiasPrompt(), "");
    // Asking once has filled the cache, with an empty version because no configuration is in
    // force.
    EXPECT_EQ(manager.cachedBiasPrompt(), (PromptConfigManager::CachedBiasPrompt{std::nullopt, ""}));

    // A configuration without a version shares the cache key of no configuration at all: it must
    // still bring its terms.
    manager.apply(config({{"Groq", ""}}, std::nullopt));
    EXPECT_EQ(manager.sttBiasPrompt(), "Groq");

    // So must a new configuration that carries the same version number.
    manager.apply(config({{"Gemini", ""}}, 7));
    EXPECT_EQ(manager.sttBiasPrompt(), "Gemini");
    // Same version 7, other terms: a cache that compared versions alone would still answer
    // "Gemini".
    manager.apply(config({{"DeepSeek", ""}}, 7));
    EXPECT_EQ(manager.sttBiasPrompt(), "DeepSeek");
    EXPECT_EQ(manager.cachedBiasPrompt(), (PromptConfigManager::CachedBiasPrompt{7, "DeepSeek"}));
}

// One download must show up in four places: the configuration in force, the time of the last
// fetch, the console and the cache file.
TEST_F(PromptConfigManagerTest, ADownloadPutsTheConfigurationInForceAndCachesIt)
{
    auto value = config({{"Tarnwell", "the app"}, {"Groq", ""}});
    value.profiles = Profile::builtInDefaults();
    serve(value);

    run(manager.fetchIfNeeded(client));

    EXPECT_EQ(manager.currentConfig(), value);
    EXPECT_EQ(manager.lastFetch(), clock.now());
    EXPECT_TRUE(console.contains("[PromptConfig] Fetched from server, 2 terms"));
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.headers.value("Authorization"), "Bearer client-token");
    EXPECT_EQ(nlohmann::json::parse(readFile(cacheFile)).get<PromptConfig>(), value);
    // The mask drops special bits such as sticky, so only the read, write and execute permissions
    // are compared.
    EXPECT_EQ(fs::status(cacheFile).permissions() & fs::perms::all, platform::Paths::privateFilePermissions)
        << "the user's vocabulary is the owner's only";
    EXPECT_EQ(fs::status(cacheFile.parent_path()).permissions() & fs::perms::all,
              platform::Paths::privateFolderPermissions);
}

// The refresh at 10 minutes and 1 second restarts the hour. One second short of a full interval
// after it nothing is sent, and exactly one interval after it the next download goes out.
TEST_F(PromptConfigManagerTest, DownloadsAtMostOncePerHourUnlessRefreshed)
{
    serve(config({{"One", ""}}));
    run(manager.fetchIfNeeded(client));
    clock.advance(10min);
    run(manager.fetchIfNeeded(client));
    EXPECT_EQ(server.requests().size(), 1u) << "ten minutes later nothing is sent";

    clock.advance(1s);
    run(manager.refresh(client));
    EXPECT_EQ(server.requests().size(), 2u) << "refresh always downloads";

    clock.advance(PromptConfigManager::refreshInterval - 1s);
    run(manager.fetchIfNeeded(client));
    EXPECT_EQ(server.requests().size(), 2u);
    clock.advance(1s);
    run(manager.fetchIfNeeded(client));
    EXPECT_EQ(server.requests().size(), 3u) << "an hour after the last download";
}

TEST_F(PromptConfigManagerTest, AFailedDownloadKeepsWhatIsHeldAndTriesAgainNextTime)
{
    serve(config({{"Kept", ""}}));
    run(manager.fetchIfNeeded(client));
    const auto fetchedAt = manager.lastFetch();
    // Past the refresh interval, so the next call really does try to download.
    clock.advance(2h);
    fail(500);

    run(manager.fetchIfNeeded(client));
    EXPECT_EQ(manager.terms().at(0).term, "Kept");
    EXPECT_EQ(manager.lastFetch(), fetchedAt);
    EXPECT_TRUE(log.contains("[PromptConfig] Fetch error (using cache): "));
    run(manager.fetchIfNeeded(client));
    // One successful download and two failed ones. The last fetch time did not move, so the second
    // call tried again at once without the clock advancing.
    EXPECT_EQ(server.requests().size(), 3u) << "a failure does not count as a download";
}

// The fixture's manager was built before the cache file existed, so the file must be read when the
// fetch is made, not in the constructor.
TEST_F(PromptConfigManagerTest, OfflineAtStartUpTheCacheOfAnEarlierRunApplies)
{
    {
        // Stands for an earlier run of the application: it writes the cache through apply and is
        // gone before the fetch.
        PromptConfigManager earlier{clock, cacheFile};
        earlier.apply(config({{"FromCache", "hint"}}, 9));
    }
    fail(503);
    run(manager.fetchIfNeeded(client));
    EXPECT_EQ(manager.currentVersion(), 9);
    EXPECT_EQ(manager.sttBiasPrompt(), "FromCache");
    // A configuration from the cache leaves the fetch time empty, so the next call still tries to
    // download.
    EXPECT_EQ(manager.lastFetch(), std::nullopt);
}

TEST_F(PromptConfigManagerTest, ACorruptCacheIsIgnored)
{
    // The second text lacks updated_at, while a missing version would be accepted, since that
    // field is optional.
    const std::vector<std::pair<const char*, std::string>> caches{
        {"not JSON", "{\"normalization_system\": "},
        {"a required key missing", R"({"normalization_system":"a","edit_system":"b","terms":[]})"},
        {"a term of the wrong type", R"({"normalization_system":"a","edit_system":"b","terms":[1],"updated_at":"x"})"},
    };
    // With the server failing, the cache is the only possible source, so a configuration in force
    // could only have come from the broken file.
    fail(503);
    for (const auto& [reason, text] : caches) {
        // The stream does not create missing folders, so the parent must exist before the file is
        // written.
        fs::create_directories(cacheFile.parent_path());
        std::ofstream(cacheFile, std::ios::binary) << text;
        // A new manager for each text, so nothing held from the previous one can hide the result.
        PromptConfigManager fresh{clock, cacheFile};
        run(fresh.fetchIfNeeded(client));
        EXPECT_EQ(fresh.currentConfig(), std::nullopt) << reason;
        EXPECT_EQ(fresh.normalizationSystem(), PromptConfigManager::defaultNormalizationSystem) << reason;
    }
}

TEST_F(PromptConfigManagerTest, AnUnwritableCacheIsReportedAndTheConfigurationStaysInForce)
{
    // A regular file where the parent folder belongs makes it impossible to create the folder or
    // the cache in it.
    std::ofstream(folder / "blocked") << "a file where the folder should be";
    PromptConfigManager blocked{clock, folder / "blocked" / "prompt_config.json"};
    serve(config({{"InMemory", ""}}));

    run(blocked.fetchIfNeeded(client));

    EXPECT_EQ(blocked.terms().at(0).term, "InMemory");
    EXPECT_TRUE(console.contains("[PromptConfig] Cache save error: "));
    EXPECT_TRUE(console.contains("[PromptConfig] Fetched from server, 1 terms"));
    blocked.apply(config({}));
    // Three lines in all: the save error and the fetch message from the download, then one more
    // save error from apply, which also writes the cache.
    EXPECT_EQ(console.lines().size(), 3u);
}

// Applying a configuration writes the cache but leaves the fetch time empty, so the next
// fetchIfNeeded downloads without waiting an hour and its result replaces the applied one.
TEST_F(PromptConfigManagerTest, ApplyingDoesNotCountAsADownload)
{
    manager.apply(config({{"Applied", ""}}));
    EXPECT_EQ(manager.lastFetch(), std::nullopt);
    EXPECT_EQ(nlohmann::json::parse(readFile(cacheFile)).get<PromptConfig>().terms.at(0).term, "Applied");
    serve(config({{"Downloaded", ""}}));
    run(manager.fetchIfNeeded(client));
    EXPECT_EQ(manager.terms().at(0).term, "Downloaded");
}

} // namespace
} // namespace tarnwell
