/*
 * Resolves, converts and serialises the settings of a transcription. make fills in the three
 * arguments whose defaults depend on the caller or on other fields, prepareSeekClips turns clip
 * times in seconds into sample ranges, and toJson and fromJson mirror each other key by key.
 * Optional fields are left out of the JSON when empty and read back as empty when missing, so a
 * new field has to be added to both methods with matching helpers.
 */
#include "Quillon/Core/DecodingOptions.hpp"

#include "Platform/Audio/SpeechSampleRate.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "Quillon/Utilities/JsonNumbers.hpp"

namespace quillon {

namespace {

using Json = nlohmann::ordered_json;

// Rounds to the nearest sample instead of truncating: 1.00004 s at 16 kHz is about 16000.64 and
// becomes 16001. Negative times pass through as negative indices.
std::int64_t sampleIndex(float seconds)
{
    const float samples = seconds * static_cast<float>(platform::speechSampleRate);
    // The largest 64-bit integer has no exact float and rounds up to 2^63, the first value that no
    // longer fits, hence the >= below. The test must precede the cast, because converting a float
    // that is out of range or not finite is undefined behaviour.
    constexpr auto limit = static_cast<float>(std::numeric_limits<std::int64_t>::max());
    if (!std::isfinite(samples) || std::fabs(samples) >= limit) {
        throw std::invalid_argument("Clip timestamp is not a usable time: " + std::to_string(seconds));
    }
    return static_cast<std::int64_t>(std::round(samples));
}

// Elements go through floatJson as the single float fields do, so lists and scalars are written
// alike.
Json floatsJson(const std::vector<float>& values)
{
    Json array = Json::array();
    for (const float value : values) {
        array.push_back(floatJson(value));
    }
    return array;
}

// A JSON null iterates as nothing and therefore reads as an empty list; order is kept, which
// matters for timestamps that are later paired by position.
std::vector<float> floatsFromJson(const Json& json)
{
    std::vector<float> values;
    for (const auto& element : json) {
        values.push_back(floatFromJson(element));
    }
    return values;
}

// An absent value leaves the key out and does not write null; optionalFrom accepts both forms.
template <typename T>
void putOptional(Json& json, const char* key, const std::optional<T>& value)
{
    if (value) {
        json[key] = *value;
    }
}

void putOptionalFloat(Json& json, const char* key, const std::optional<float>& value)
{
    if (value) {
        json[key] = floatJson(*value);
    }
}

// The key is tested first because at() throws for a missing one. Only absence and null count as
// empty; a value of the wrong type still throws from get.
template <typename T>
std::optional<T> optionalFrom(const Json& json, const char* key)
{
    if (!json.contains(key) || json.at(key).is_null()) {
        return std::nullopt;
    }
    return json.at(key).get<T>();
}

std::optional<float> optionalFloatFrom(const Json& json, const char* key)
{
    if (!json.contains(key) || json.at(key).is_null()) {
        return std::nullopt;
    }
    return floatFromJson(json.at(key));
}

} // namespace

// The three values inside `fields` are overwritten even when set: with usePrefillPrompt true and
// no `detectLanguage` argument, a fields.detectLanguage of true comes out false. Pass them as
// arguments to keep them.
DecodingOptions DecodingOptions::make(DecodingOptions fields, std::optional<bool> detectLanguage,
                                      std::optional<std::vector<int>> supressTokens,
                                      std::optional<int> concurrentWorkerCount)
{
    fields.detectLanguage = detectLanguage.value_or(!fields.usePrefillPrompt);
    fields.supressTokens = std::move(supressTokens).value_or(std::vector<int>{});
    fields.concurrentWorkerCount = concurrentWorkerCount.value_or(16);
    return fields;
}

// An odd count means that the last clip runs to the end of the content. Timestamps 1, 2.5 and 4 at
// 16 kHz with 160000 `contentFrames` give (16000, 40000) and (64000, 160000). `contentFrames` must
// be in samples, the unit of the other indices.
std::vector<std::pair<std::int64_t, std::int64_t>> DecodingOptions::prepareSeekClips(std::int64_t contentFrames) const
{
    std::vector<std::int64_t> indices;
    for (const float seconds : clipTimestamps) {
        indices.push_back(sampleIndex(seconds));
    }
    // Must come before the odd-count step: the lone 0 added here then gets its end there, so no
    // timestamps at all means one clip over the whole content.
    if (indices.empty()) {
        indices.push_back(0);
    }
    if (indices.size() % 2 == 1) {
        indices.push_back(contentFrames);
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> clips;
    for (std::size_t i = 0; i + 1 < indices.size(); i += 2) {
        clips.emplace_back(indices[i], indices[i + 1]);
    }
    return clips;
}

// The ordered JSON type keeps insertion order, so the order of these statements is the order of
// the keys in the output.
Json DecodingOptions::toJson() const
{
    Json json = Json::object();
    json["verbose"] = verbose;
    // Qualified because the member toJson would otherwise hide the free function of the same name.
    json["task"] = quillon::toJson(task);
    putOptional(json, "language", language);
    json["temperature"] = floatJson(temperature);
    json["temperatureIncrementOnFallback"] = floatJson(temperatureIncrementOnFallback);
    json["temperatureFallbackCount"] = temperatureFallbackCount;
    json["sampleLength"] = sampleLength;
    json["topK"] = topK;
    json["usePrefillPrompt"] = usePrefillPrompt;
    json["usePrefillCache"] = usePrefillCache;
    json["detectLanguage"] = detectLanguage;
    json["skipSpecialTokens"] = skipSpecialTokens;
    json["withoutTimestamps"] = withoutTimestamps;
    json["wordTimestamps"] = wordTimestamps;
    // These optional fields go through putOptionalFloat, so an unset one has no key at all, which
    // fromJson reads back as unset.
    putOptionalFloat(json, "maxInitialTimestamp", maxInitialTimestamp);
    putOptional(json, "maxWindowSeek", maxWindowSeek);
    json["clipTimestamps"] = floatsJson(clipTimestamps);
    json["windowClipTime"] = floatJson(windowClipTime);
    putOptional(json, "promptTokens", promptTokens);
    putOptional(json, "prefixTokens", prefixTokens);
    json["suppressBlank"] = suppressBlank;
    json["supressTokens"] = supressTokens;
    putOptionalFloat(json, "compressionRatioThreshold", compressionRatioThreshold);
    putOptionalFloat(json, "logProbThreshold", logProbThreshold);
    putOptionalFloat(json, "firstTokenLogProbThreshold", firstTokenLogProbThreshold);
    putOptionalFloat(json, "noSpeechThreshold", noSpeechThreshold);
    json["concurrentWorkerCount"] = concurrentWorkerCount;
    // Stored as its string form, which fromJson maps back through chunkingStrategyFromRawValue.
    if (chunkingStrategy) {
        json["chunkingStrategy"] = to_string(*chunkingStrategy);
    }
    return json;
}

// Keys read with at() are required, and a missing one throws instead of falling back to the
// member's default. Keys that the code does not name are ignored.
DecodingOptions DecodingOptions::fromJson(const Json& json)
{
    DecodingOptions options;
    options.verbose = json.at("verbose").get<bool>();
    options.task = decodingTaskFromJson(json.at("task"));
    options.language = optionalFrom<std::string>(json, "language");
    options.temperature = floatFromJson(json.at("temperature"));
    options.temperatureIncrementOnFallback = floatFromJson(json.at("temperatureIncrementOnFallback"));
    options.temperatureFallbackCount = json.at("temperatureFallbackCount").get<int>();
    options.sampleLength = json.at("sampleLength").get<int>();
    options.topK = json.at("topK").get<int>();
    options.usePrefillPrompt = json.at("usePrefillPrompt").get<bool>();
    options.usePrefillCache = json.at("usePrefillCache").get<bool>();
    options.detectLanguage = json.at("detectLanguage").get<bool>();
    options.skipSpecialTokens = json.at("skipSpecialTokens").get<bool>();
    options.withoutTimestamps = json.at("withoutTimestamps").get<bool>();
    options.wordTimestamps = json.at("wordTimestamps").get<bool>();
    options.maxInitialTimestamp = optionalFloatFrom(json, "maxInitialTimestamp");
    options.maxWindowSeek = optionalFrom<int>(json, "maxWindowSeek");
    options.clipTimestamps = floatsFromJson(json.at("clipTimestamps"));
    options.windowClipTime = floatFromJson(json.at("windowClipTime"));
    options.promptTokens = optionalFrom<std::vector<int>>(json, "promptTokens");
    options.prefixTokens = optionalFrom<std::vector<int>>(json, "prefixTokens");
    options.suppressBlank = json.at("suppressBlank").get<bool>();
    options.supressTokens = json.at("supressTokens").get<std::vector<int>>();
    // A missing threshold becomes empty, not the member default: without this key the result has
    // no compression ratio threshold, where a fresh DecodingOptions has 2.4. This lets a threshold
    // switched off before saving stay off after loading.
    options.compressionRatioThreshold = optionalFloatFrom(json, "compressionRatioThreshold");
    options.logProbThreshold = optionalFloatFrom(json, "logProbThreshold");
    options.firstTokenLogProbThreshold = optionalFloatFrom(json, "firstTokenLogProbThreshold");
    options.noSpeechThreshold = optionalFloatFrom(json, "noSpeechThreshold");
    options.concurrentWorkerCount = json.at("concurrentWorkerCount").get<int>();
    // Cleared first so that a missing or null key means no strategy, whatever default the member
    // has.
    options.chunkingStrategy.reset();
    if (json.contains("chunkingStrategy") && !json.at("chunkingStrategy").is_null()) {
        const auto raw = json.at("chunkingStrategy").get<std::string>();
        options.chunkingStrategy = chunkingStrategyFromRawValue(raw);
        // An unknown name is an error and is not treated as absent. It is raised as the JSON
        // library's own exception type, so one handler covers it along with missing and mistyped
        // keys.
        if (!options.chunkingStrategy) {
            throw nlohmann::detail::other_error::create(
                501, "Cannot initialize ChunkingStrategy from invalid String value " + raw, &json);
        }
    }
    return options;
}

} // namespace quillon
