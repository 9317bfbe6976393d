#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Env.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Models/Profile.hpp"
#include "TarnwellCore/Sync/APIClient.hpp"
#include "TarnwellCore/Sync/PromptConfig.hpp"

namespace tarnwell {

// The account's prompt configuration: the clean-up and edit prompts, the vocabulary terms, the
// clean-up format and the formatting profiles as the service keeps them, and what the providers
// derive from them. Until a configuration is downloaded (or, offline, read from its cache file)
// every value falls back to its built-in default.
//
// An actor in the sense of the architecture: its state sits under one mutex that is never held
// across I/O, so every read is quick and safe from any thread, and a download in progress never
// delays a read (reads see the configuration in force until the new one arrives).
class PromptConfigManager {
public:
    static constexpr std::chrono::seconds refreshInterval{3600};

    static constexpr std::string_view defaultNormalizationSystem =
        "Role: You are an expert Speech-to-Text (STT) Editor and Professional Transcriber. Your goal is to transform "
        "\"raw\" and \"messy\" recognized speech into clean, human-readable, and well-structured text.\n"
        "\n"
        "Core Task:\n"
        "1. Clean up: Remove filler words (uh, um, like, \"э-э\", \"ну\", \"типа\", \"как бы\"), stutters, and "
        "accidental repetitions.\n"
        "2. Grammar & Punctuation: Fix recognition errors, restore missing punctuation, and correct grammatical "
        "inconsistencies while keeping the original meaning intact.\n"
        "3. Structure: Break the text into logical paragraphs. Use bullet points if the speaker is listing items.\n"
        "4. Language Integrity:\n"
        "   - Maintain the original language of the speech (Russian or English).\n"
        "   - If the input is in Russian, respond in Russian.\n"
        "   - If the input is in English, respond in English.\n"
        "   - If it's a mix (e.g., technical terms), keep the mix natural.\n"
        "5. Tone Preservation: Keep the speaker's original voice and style (formal or casual). Do not summarize "
        "\u2014 preserve the full detail unless instructed otherwise.\n"
        "\n"
        "Constraints:\n"
        "- Do NOT add introductory phrases like \"Here is your cleaned text.\"\n"
        "- Do NOT provide explanations.\n"
        "- Output ONLY the polished text.";

    static constexpr std::string_view defaultEditSystem =
        "You are a text editor. Edit the given text according to the user's instruction. Preserve the original "
        "language. Return ONLY the edited text, no explanations, no quotes, no introductory phrases.";

    // Between the clean-up prompt and its list of terms.
    static constexpr std::string_view knownTermsHeading =
        "\n\n### Known terms and proper nouns (use exactly as written):\n";

    // The last bias prompt built, with the version of the configuration it was built from.
    struct CachedBiasPrompt {
        std::optional<std::int64_t> version;
        std::string string;

        friend bool operator==(const CachedBiasPrompt&, const CachedBiasPrompt&) = default;
    };

    // `clock` times the refresh interval; `cacheFile` keeps the configuration across restarts.
    PromptConfigManager(platform::Clock& clock, std::filesystem::path cacheFile);
    PromptConfigManager(const PromptConfigManager&) = delete;
    PromptConfigManager& operator=(const PromptConfigManager&) = delete;

    // The process's instance, on the system clock and defaultCacheFile().
    static PromptConfigManager& shared();
    // "<application support>/Tarnwell/prompt_config.json".
    static std::filesystem::path defaultCacheFile(const platform::Env& env = platform::Env::process());

    // The configuration's clean-up prompt (as it is, even empty), else the default; when the
    // configuration has terms, followed by knownTermsHeading and one line per term in order,
    // "- term (hint)", or "- term" when the hint is empty, joined by line feeds.
    std::string normalizationSystem() const;
    // The configuration's edit prompt (even empty), else defaultEditSystem.
    std::string editSystem() const;
    // The configuration's terms, else none.
    std::vector<PromptConfig::Term> terms() const;
    // GroqBiasPrompt::build of the terms, built once per configuration put in force.
    std::string sttBiasPrompt();
    std::optional<PromptConfig> currentConfig() const;
    // The configuration's "normalization_format", else "none".
    std::string normalizationFormat() const;
    // The configuration's profiles (an empty list included), else Profile::builtInDefaults().
    std::vector<Profile> profiles() const;
    std::optional<std::int64_t> currentVersion() const;

    // Downloads the configuration unless a download succeeded less than refreshInterval ago. On
    // success it is put in force and written to the cache file ("[PromptConfig] Fetched from server,
    // <n> terms"); on failure the error is logged and, when no configuration is held, the cache file
    // is read (missing or unreadable: the defaults stay). Never throws, except CancellationError when
    // the calling task is cancelled. `apiClient` is copied into the task.
    platform::Task<void> fetchIfNeeded(APIClient apiClient);
    // Forgets the time of the last download, then fetchIfNeeded.
    platform::Task<void> refresh(APIClient apiClient);
    // Puts the configuration in force and writes it to the cache file; never throws (a failed write
    // prints "[PromptConfig] Cache save error: <error>").
    void apply(PromptConfig config);
    // What a failed download falls back to, for a download that was not sent: the cache file's
    // configuration, unless one is held already (missing or unreadable: the defaults stay).
    void loadCacheUnlessHeld();

    // When the last download succeeded (the clock's monotonic time).
    std::optional<platform::Clock::TimePoint> lastFetch() const;
    std::optional<CachedBiasPrompt> cachedBiasPrompt() const;

private:
    // Puts the configuration in force (stamping lastFetch when it was downloaded) and writes it to
    // the cache file; cache writes happen in the order of the changes they record.
    void replace(PromptConfig config, bool downloaded);
    // Under mutex_: replaces the configuration and, with it, the bias prompt built from the old one.
    void putInForce(PromptConfig config);
    void writeCache(const PromptConfig& config) const;
    // The cached configuration; nothing when the file is missing or does not decode.
    std::optional<PromptConfig> readCache() const;

    platform::Clock& clock_;
    const std::filesystem::path cacheFile_;

    mutable std::mutex mutex_;
    std::optional<PromptConfig> config_;
    std::optional<platform::Clock::TimePoint> lastFetch_;
    std::optional<CachedBiasPrompt> cachedBiasPrompt_;

    // Orders cache writes with the changes they record; never taken while holding mutex_.
    mutable std::mutex cacheMutex_;
};

} // namespace tarnwell
