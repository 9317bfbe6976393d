/*
 * Holds one prompt configuration in memory, derives prompts from it and mirrors it to a cache
 * file. A download or an apply goes through replace, which puts the configuration in force and
 * then writes the file; a failed download reads that file only if nothing is held yet. Getters
 * copy values out under mutex_, so callers never keep references into shared state. Network and
 * file work happens with mutex_ released, and a second mutex keeps file writes in the order of the
 * changes.
 */
#include "TarnwellCore/Sync/PromptConfigManager.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "Platform/Foundation/AtomicFile.hpp"
#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/Logger.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "TarnwellCore/Sync/GroqBiasPrompt.hpp"

namespace tarnwell {
namespace {

const platform::Logger& log()
{
    static const platform::Logger logger("com.tarnwell.core", "promptConfig");
    return logger;
}

} // namespace

// Does not read the cache file: the defaults apply until a fetch, an apply or loadCacheUnlessHeld
// supplies a configuration.
PromptConfigManager::PromptConfigManager(platform::Clock& clock, std::filesystem::path cacheFile)
    : clock_(clock), cacheFile_(std::move(cacheFile))
{
}

PromptConfigManager& PromptConfigManager::shared()
{
    static PromptConfigManager manager(platform::SystemClock::shared(), defaultCacheFile());
    return manager;
}

std::filesystem::path PromptConfigManager::defaultCacheFile(const platform::Env& env)
{
    return platform::Paths::applicationSupport(env) / "Tarnwell" / "prompt_config.json";
}

std::string PromptConfigManager::normalizationSystem() const
{
    const std::lock_guard guard(mutex_);
    if (!config_) {
        return std::string(defaultNormalizationSystem);
    }
    std::string prompt = config_->normalization_system;
    if (config_->terms.empty()) {
        return prompt;
    }
    // With the terms "kubectl" (hint "CLI") and "etcd" (no hint), the heading is followed by "-
    // kubectl (CLI)", a line feed and "- etcd", with no line feed at the end.
    prompt += knownTermsHeading;
    for (std::size_t i = 0; i < config_->terms.size(); ++i) {
        const auto& [term, hint] = config_->terms[i];
        prompt += (i == 0 ? "- " : "\n- ") + term;
        if (!hint.empty()) {
            prompt += " (" + hint + ")";
        }
    }
    return prompt;
}

std::string PromptConfigManager::editSystem() const
{
    const std::lock_guard guard(mutex_);
    return config_ ? config_->edit_system : std::string(defaultEditSystem);
}

std::vector<PromptConfig::Term> PromptConfigManager::terms() const
{
    const std::lock_guard guard(mutex_);
    return config_ ? config_->terms : std::vector<PromptConfig::Term>{};
}

// Not const, because it fills the cached prompt. Building under mutex_ means that simultaneous
// callers wait for one build instead of each making their own.
std::string PromptConfigManager::sttBiasPrompt()
{
    const std::lock_guard guard(mutex_);
    const auto version = config_ ? config_->version : std::nullopt;
    // The test for a held prompt must come first: a configuration may have no version, so an empty
    // version is a valid match and cannot stand for "nothing built yet".
    if (cachedBiasPrompt_ && cachedBiasPrompt_->version == version) {
        return cachedBiasPrompt_->string;
    }
    auto built = GroqBiasPrompt::build(config_ ? config_->terms : std::vector<PromptConfig::Term>{});
    cachedBiasPrompt_ = CachedBiasPrompt{version, built};
    return built;
}

std::optional<PromptConfig> PromptConfigManager::currentConfig() const
{
    const std::lock_guard guard(mutex_);
    return config_;
}

std::string PromptConfigManager::normalizationFormat() const
{
    const std::lock_guard guard(mutex_);
    // Falls back to "none" in two cases: no configuration at all, or one without this optional
    // member.
    return config_ && config_->normalization_format ? *config_->normalization_format : std::string("none");
}

std::vector<Profile> PromptConfigManager::profiles() const
{
    const std::lock_guard guard(mutex_);
    return config_ && config_->profiles ? *config_->profiles : Profile::builtInDefaults();
}

std::optional<std::int64_t> PromptConfigManager::currentVersion() const
{
    const std::lock_guard guard(mutex_);
    return config_ ? config_->version : std::nullopt;
}

std::optional<platform::Clock::TimePoint> PromptConfigManager::lastFetch() const
{
    const std::lock_guard guard(mutex_);
    return lastFetch_;
}

std::optional<PromptConfigManager::CachedBiasPrompt> PromptConfigManager::cachedBiasPrompt() const
{
    const std::lock_guard guard(mutex_);
    return cachedBiasPrompt_;
}

// Checks the age of the last success, downloads without holding the lock, then either replaces the
// configuration or falls back to the cache. A failure leaves lastFetch_ alone, so it does not
// start a new waiting interval.
platform::Task<void> PromptConfigManager::fetchIfNeeded(APIClient apiClient)
{
    {
        const std::lock_guard guard(mutex_);
        // After a success at second 1000, a call at 4599 returns here (3599 < 3600) and one at
        // 4600 downloads. The surrounding block releases the mutex before the coroutine suspends;
        // it must not stay locked across co_await, which may resume on another thread.
        if (lastFetch_ && clock_.now() - *lastFetch_ < refreshInterval) {
            co_return;
        }
    }
    std::optional<PromptConfig> downloaded;
    std::string failure;
    try {
        downloaded = co_await apiClient.getPromptConfig();
    } catch (const platform::CancellationError&) {
        // Cancellation is passed on, not treated as a failed download, so it neither logs an error
        // nor loads the cache.
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!downloaded) {
        log().error("[PromptConfig] Fetch error (using cache): %{public}s", failure);
        loadCacheUnlessHeld();
        co_return;
    }
    // Counted before the move below, which gives the terms away.
    const auto termCount = downloaded->terms.size();
    replace(std::move(*downloaded), true);
    platform::Console::write("[PromptConfig] Fetched from server, " + std::to_string(termCount) + " terms");
}

platform::Task<void> PromptConfigManager::refresh(APIClient apiClient)
{
    {
        const std::lock_guard guard(mutex_);
        // Cleared before the download, so if that fails the next fetchIfNeeded tries again at
        // once.
        lastFetch_.reset();
    }
    co_await fetchIfNeeded(std::move(apiClient));
}

void PromptConfigManager::apply(PromptConfig config)
{
    replace(std::move(config), false);
}

void PromptConfigManager::replace(PromptConfig config, bool downloaded)
{
    // Held across both the change and the file write. Otherwise two callers could put A and then B
    // in force but write B and then A, and a restart would load the older one. Take this mutex
    // before mutex_, never the other way round.
    const std::lock_guard cacheGuard(cacheMutex_);
    {
        const std::lock_guard guard(mutex_);
        // Passes a copy, because writeCache below still needs the configuration after mutex_ is
        // released.
        putInForce(config);
        if (downloaded) {
            lastFetch_ = clock_.now();
        }
    }
    writeCache(config);
}

void PromptConfigManager::putInForce(PromptConfig config)
{
    config_ = std::move(config);
    // Keyed by version alone, the old prompt would survive a new configuration with the same or no
    // version, and its terms would never reach transcription.
    cachedBiasPrompt_.reset();
}

void PromptConfigManager::writeCache(const PromptConfig& config) const
{
    // Covers the serialisation too: dump throws on text that is not valid UTF-8. The configuration
    // is already in force by now, so a failure here costs only the copy on disk.
    try {
        platform::Paths::createPrivateDirectories(cacheFile_.parent_path());
        const nlohmann::ordered_json json = config;
        // It holds the user's vocabulary: readable by the owner only.
        platform::AtomicFile::write(cacheFile_, json.dump(), platform::Paths::privateFilePermissions);
    } catch (const std::exception& error) {
        platform::Console::write(std::string("[PromptConfig] Cache save error: ") + error.what());
    }
}

std::optional<PromptConfig> PromptConfigManager::readCache() const
{
    try {
        std::ifstream stream(cacheFile_, std::ios::binary);
        if (!stream) {
            return std::nullopt;
        }
        std::ostringstream text;
        text << stream.rdbuf();
        return nlohmann::json::parse(text.str()).get<PromptConfig>();
    } catch (const std::exception&) {
        return std::nullopt; // a cache that does not decode is as good as none
    }
}

void PromptConfigManager::loadCacheUnlessHeld()
{
    {
        const std::lock_guard guard(mutex_);
        // An early exit that spares the file read; the check that decides comes after it.
        if (config_) {
            return;
        }
    }
    auto cached = readCache();
    const std::lock_guard guard(mutex_);
    // Checked again because a download or an apply may have supplied a configuration while the
    // file was being read, and the cached one must not replace it. lastFetch_ is not set, so the
    // next fetchIfNeeded is not held back by a cache load.
    if (cached && !config_) {
        putInForce(std::move(*cached));
    }
}

} // namespace tarnwell
