#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {
class ModelSupportConfig;
}

// The speech engine's fixed values. The tables are built once, on first use, and may be read
// from any thread.
namespace quillon::Constants {

inline constexpr int maxTokenContext = 224;
// Seconds per timestamp token: timestamps advance in steps of 1/50 s.
inline constexpr float secondsPerTimeToken = 0.02F;
inline constexpr int defaultWindowSamples = 480000; // 30 s at 16 kHz
inline constexpr std::uint32_t defaultAudioReadFrameSize = 1323000;
inline constexpr std::string_view defaultLanguageCode = "en";

// Lower-case English language name to Whisper language code: 112 names, 100 codes.
const std::map<std::string, std::string>& languages();
// The distinct codes of `languages()`.
const std::set<std::string>& languageCodes();

// What special-token text is made of: "<", "|" and ">".
inline constexpr std::string_view specialTokenCharacters = "<|>";

// Joined to the following word when word timings are made (9 characters).
inline constexpr std::string_view defaultPrependPunctuations = "\"'\u201c\u00a1\u00bf([{-";
// Joined to the preceding word (17 characters).
inline constexpr std::string_view defaultAppendPunctuations = "\"'.\u3002,\uff0c!\uff01?\uff1f:\uff1a\u201d)]}\u3001";

inline constexpr std::string_view defaultRemoteConfigName = "config.json";
inline constexpr std::string_view defaultRemoteEndpoint = "https://huggingface.co";

inline constexpr std::string_view fallbackRepoName = "quillon-coreml-fallback";
// The built-in device-support table, used whenever a repository's own file cannot be had.
const ModelSupportConfig& fallbackModelSupportConfig();
const std::vector<std::string>& knownModels();

} // namespace quillon::Constants
