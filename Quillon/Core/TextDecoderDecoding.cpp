// The decode loop and language detection of TextDecoder.
#include "Quillon/Core/TextDecoder.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <string_view>

#include "BrackenCore/FoundationExtensions.hpp"
#include "BrackenCore/Logging.hpp"
#include "Platform/Foundation/Dates.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Quillon/Core/Text/GreedyTokenSampler.hpp"
#include "Quillon/Core/Text/SuppressBlankFilter.hpp"
#include "Quillon/Core/Text/SuppressTokensFilter.hpp"
#include "Quillon/Core/Text/TimestampRulesFilter.hpp"
#include "Quillon/Core/Text/TokenSampling.hpp"
#include "Quillon/Utilities/Constants.hpp"
#include "Quillon/Utilities/QuillonHelpers.hpp"
#include "Quillon/Utilities/TextUtilities.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

namespace quillon {

namespace {

using Clock = std::chrono::steady_clock;
using Tokens = std::vector<std::int64_t>;

// One less than the context, so that the token after the last step still has a cache position.
constexpr std::int64_t kMaxDecodedTokens = Constants::maxTokenContext - 1;
// Rows of the cache dump after the prefill, and the steps that write one.
constexpr std::int64_t kDebugCacheRows = 4;
constexpr std::int64_t kDebugCacheSteps = 3;

// One decoder step over the state the decoding inputs hold and this window's encoder output.
TextDecoderMLMultiArrayInputType stepInput(DecodingInputs& inputs,
                                           const std::shared_ptr<platform::MLMultiArray>& encoderOutput)
{
    return {.inputIds = inputs.inputIds(),
            .cacheLength = inputs.cacheLength(),
            .keyCache = inputs.keyCache(),
            .valueCache = inputs.valueCache(),
            .kvCacheUpdateMask = inputs.kvCacheUpdateMask(),
            .encoderOutputEmbeds = encoderOutput,
            .decoderKeyPaddingMask = inputs.decoderKeyPaddingMask()};
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool debugEnabled()
{
    return bracken::Logging::shared().logLevel() == bracken::Logging::LogLevel::debug;
}

// A language token's text without the "<|" and "|>" around it.
std::string trimmedLanguage(const WhisperTokenizer& tokenizer, std::int64_t token)
{
    return trimmingSpecialTokenCharacters(tokenizer.decode({token}));
}

float mean(const std::vector<float>& values)
{
    if (values.empty()) return 0.0f;
    return std::accumulate(values.begin(), values.end(), 0.0f) / static_cast<float>(values.size());
}

// The positions a window may run: below the 223-token cap and so that the position after the
// last step still lies inside the cache and its masks.
std::int64_t stepLimit(const DecodingInputs* inputs)
{
    if (!inputs) return kMaxDecodedTokens;
    return std::min(kMaxDecodedTokens, inputs->positionCount() - 1);
}

double absoluteNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now() - platform::Dates::referenceDate).count();
}

// Removes the window's stop flag if the decode leaves by an error, so failed windows leave no
// entries behind; the normal exit removes it itself and reports a missing flag.
class StopFlagGuard {
public:
    StopFlagGuard(bracken::EarlyStopActor& actor, const platform::Uuid& uuid) : actor_(actor), uuid_(uuid)
    {
        actor_.set(false, uuid_);
    }
    ~StopFlagGuard()
    {
        if (armed_) actor_.remove(uuid_);
    }
    StopFlagGuard(const StopFlagGuard&) = delete;
    StopFlagGuard& operator=(const StopFlagGuard&) = delete;

    void removeNow()
    {
        armed_ = false;
        if (!actor_.remove(uuid_)) {
            bracken::Logging::error("Early stop flag not found for window: " + uuid_.uuidString());
        }
    }

private:
    bracken::EarlyStopActor& actor_;
    platform::Uuid uuid_;
    bool armed_ = true;
};

// The running sums of one decode.
struct LoopTimings {
    double firstTokenTime = TranscriptionTimings::notYetTaken;
    double decodingLoop = 0;
    double decodingPredictions = 0;
    double decodingFiltering = 0;
    double decodingSampling = 0;
    double decodingKvCaching = 0;
    double decodingNonPrediction = 0;
    double totalDecodingLoops = 0;
    double totalKVUpdateRuns = 0;

    TranscriptionTimings timings() const
    {
        TranscriptionTimings result;
        result.firstTokenTime = firstTokenTime;
        result.decodingLoop = decodingLoop;
        result.decodingPredictions = decodingPredictions;
        result.decodingFiltering = decodingFiltering;
        result.decodingSampling = decodingSampling;
        result.decodingKvCaching = decodingKvCaching;
        result.decodingNonPrediction = decodingNonPrediction;
        result.totalDecodingLoops = totalDecodingLoops;
        result.totalKVUpdateRuns = totalKVUpdateRuns;
        return result;
    }
};

} // namespace

// The blank filter starts at the prompt's length, not at the prefilled cache length: every step
// of the prompt sees the whole prompt, so the first sampled position is the one where the
// tokens number exactly the prompt, with a prefill or without.
std::vector<std::shared_ptr<LogitsFiltering>> TextDecoder::createLogitsFilters(const DecodingOptions& options,
                                                                               std::int64_t /*prefilledIndex*/,
                                                                               std::int64_t initialPromptIndex,
                                                                               const WhisperTokenizer& tokenizer) const
{
    std::vector<std::shared_ptr<LogitsFiltering>> filters = logitsFilters.value_or(
        std::vector<std::shared_ptr<LogitsFiltering>>{});
    const SpecialTokens& special = tokenizer.specialTokens();
    if (options.suppressBlank) {
        filters.push_back(std::make_shared<SuppressBlankFilter>(special, initialPromptIndex));
    }
    if (!options.supressTokens.empty()) {
        Tokens suppressed;
        for (const int token : options.supressTokens) {
            if (token < special.specialTokenBegin) suppressed.push_back(token);
        }
        filters.push_back(std::make_shared<SuppressTokensFilter>(std::move(suppressed)));
    }
    if (!options.withoutTimestamps) {
        // A bound that is not finite or does not fit an index has no index, so no bound.
        std::optional<std::int64_t> maxInitialTimestampIndex;
        if (options.maxInitialTimestamp) {
            const double index = static_cast<double>(*options.maxInitialTimestamp / Constants::secondsPerTimeToken);
            if (std::isfinite(index) && std::abs(index) < 9.0e18) {
                maxInitialTimestampIndex = static_cast<std::int64_t>(index);
            }
        }
        filters.push_back(std::make_shared<TimestampRulesFilter>(special, initialPromptIndex, maxInitialTimestampIndex,
                                                                 isModelMultilingual));
    }
    return filters;
}

void TextDecoder::debugCaches(DecodingInputs& decoderInputs, std::int64_t, std::int64_t prefillSize) const
{
    if (!debugEnabled()) return;
    const auto& keys = *decoderInputs.keyCache();
    const auto& values = *decoderInputs.valueCache();
    const auto& alignment = *decoderInputs.alignmentWeights();
    const auto& updateMask = *decoderInputs.kvCacheUpdateMask();
    const auto& paddingMask = *decoderInputs.decoderKeyPaddingMask();
    bracken::Logging::debug("--------------- DECODER INPUTS DEBUG ---------------");
    char line[160];
    std::snprintf(line, sizeof line, "Cache Length: %2.0f Input Token: %4.0f", decoderInputs.cacheLength()->value(0),
                  decoderInputs.inputIds()->value(0));
    bracken::Logging::debug(std::string(line));
    bracken::Logging::debug("Key Cache | Val Cache | Align Cache | Update Mask | Decoder Mask | Position");
    // Channel 0 of the caches and column 0 of the alignment rows, at the positions around the prefill.
    const std::int64_t rows = std::min({prefillSize + kDebugCacheRows, std::int64_t{Constants::maxTokenContext},
                                        keys.shape().back(), values.shape().back(), alignment.shape().front(),
                                        updateMask.count(), paddingMask.count()});
    for (std::int64_t i = 0; i < rows; ++i) {
        std::snprintf(line, sizeof line, "%9.6f | %9.6f | %9.6f | %11.0f | %12.0f | %lld",
                      keys.value(i * keys.strides().back()), values.value(i * values.strides().back()),
                      alignment.value(i * alignment.strides().front()), updateMask.value(i), paddingMask.value(i),
                      static_cast<long long>(i));
        bracken::Logging::debug(std::string(line));
    }
}

DecodingResult TextDecoder::decodeText(const std::shared_ptr<platform::MLMultiArray>& encoderOutput,
                                       DecodingInputsType& inputs, TokenSampling& sampler,
                                       const DecodingOptions& options, const TranscriptionCallback& callback,
                                       std::stop_token stop)
{
    const auto tokenizerInUse = tokenizer;
    if (!tokenizerInUse) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    const WhisperTokenizer& vocabulary = *tokenizerInUse;
    const SpecialTokens& special = vocabulary.specialTokens();
    const auto decodedToken = [&](std::int64_t token) { return vocabulary.decode({token}); };

    const auto prefilledIndex = static_cast<std::int64_t>(inputs.cacheLength()->value(0));
    const auto initialPromptIndex = static_cast<std::int64_t>(inputs.initialPrompt().size());
    if (initialPromptIndex == 0) throw WhisperError::prepareDecoderInputsFailed("Initial prompt is empty");
    Tokens currentTokens = inputs.initialPrompt();
    std::vector<float> logProbs(currentTokens.size(), 0.0f);
    std::int64_t nextToken = currentTokens.back();
    const auto filters = createLogitsFilters(options, prefilledIndex, initialPromptIndex, vocabulary);
    auto* decodingInputs = dynamic_cast<DecodingInputs*>(&inputs);
    const std::int64_t loopCount = std::min(std::int64_t{options.sampleLength}, stepLimit(decodingInputs));
    // Without a prefill the steps before the last prompt position only predict tokens that are
    // thrown away (the first of them the language guess); the first token kept is the one the
    // last prompt position predicts, and that is the one the first-token rule judges.
    const std::int64_t firstKeptIndex = std::max(prefilledIndex, initialPromptIndex - 1);
    bracken::Logging::debug("Running main loop for a maximum of " + std::to_string(loopCount) +
                            " iterations, starting at index " + std::to_string(prefilledIndex));

    const auto windowUUID = platform::Uuid::random();
    StopFlagGuard stopFlag(*earlyStopActor, windowUUID);
    const auto isTimestamp = [&](std::int64_t token) { return token >= special.timeTokenBegin; };
    bool hasAlignment = false;
    bool isFirstTokenLogProbTooLow = false;
    LoopTimings timing;

    for (std::int64_t tokenIndex = prefilledIndex; tokenIndex < loopCount; ++tokenIndex) {
        const auto stepStart = Clock::now();
        if (tokenIndex < initialPromptIndex) {
            auto& promptToken = currentTokens[static_cast<std::size_t>(tokenIndex)];
            if (tokenIndex == initialPromptIndex - 1 && isTimestamp(promptToken) && isTimestamp(nextToken)) {
                // The model's own first timestamp replaces the forced one.
                promptToken = nextToken;
                if (debugEnabled()) {
                    bracken::Logging::debug("Skipping prompt tokenIndex: " + std::to_string(tokenIndex) + ", token: " +
                                            std::to_string(nextToken) + ", text: " + decodedToken(nextToken));
                }
            } else {
                nextToken = promptToken;
                if (debugEnabled()) {
                    bracken::Logging::debug("Forcing prompt tokenIndex: " + std::to_string(tokenIndex) + ", token: " +
                                            std::to_string(nextToken) + ", text: " + decodedToken(nextToken));
                }
            }
        }

        if (!decodingInputs) throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");
        decodingInputs->inputIds()->setValue(0, static_cast<double>(nextToken));
        decodingInputs->cacheLength()->setValue(0, static_cast<double>(tokenIndex));
        if (tokenIndex <= prefilledIndex + kDebugCacheSteps) debugCaches(*decodingInputs, tokenIndex, prefilledIndex);

        if (!encoderOutput) throw WhisperError::prepareDecoderInputsFailed("Input must be MLMultiArray");
        const auto predictionStart = Clock::now();
        const auto output = predictLogits(stepInput(*decodingInputs, encoderOutput), stop);
        timing.decodingPredictions += secondsSince(predictionStart);
        const auto predictionEnd = Clock::now();
        if (!output.logits) throw WhisperError::decodingLogitsFailed("Unable to decode logits");

        const auto filteringStart = Clock::now();
        auto logits = output.logits;
        for (const auto& filter : filters) logits = filter->filterLogits(std::move(logits), currentTokens);
        timing.decodingFiltering += secondsSince(filteringStart);

        const auto samplingStart = Clock::now();
        const SamplingResult sampled = sampler.update(currentTokens, *logits, logProbs);
        if (sampled.tokens.empty() || sampled.logProbs.empty()) {
            throw WhisperError::decodingFailed("Sampler returned no token");
        }
        nextToken = sampled.tokens.back();
        const float nextLogProb = sampled.logProbs.back();
        if (debugEnabled()) {
            bracken::Logging::debug("Predicted next tokenIndex: " + std::to_string(tokenIndex + 1) +
                                    ", token: " + std::to_string(nextToken) + ", text: " + decodedToken(nextToken));
        }
        timing.decodingSampling += secondsSince(samplingStart);

        // An end token predicted at a prompt position is thrown away with the rest of that
        // prediction: the prompt is forced whatever the model expects there.
        bool stopping = sampled.completed && tokenIndex >= firstKeptIndex;
        if (tokenIndex == firstKeptIndex) {
            isFirstTokenLogProbTooLow =
                options.firstTokenLogProbThreshold && nextLogProb < *options.firstTokenLogProbThreshold;
            stopping = stopping || isFirstTokenLogProbTooLow;
        }
        if (static_cast<std::int64_t>(currentTokens.size()) >= kMaxDecodedTokens) stopping = true;
        if (stopping) {
            timing.decodingLoop += secondsSince(stepStart);
            timing.decodingNonPrediction += secondsSince(predictionEnd);
            timing.totalDecodingLoops += 1;
            break;
        }

        if (tokenIndex >= initialPromptIndex - 1) {
            currentTokens.push_back(nextToken);
            logProbs.push_back(nextLogProb);
        }

        const auto cachingStart = Clock::now();
        if (!output.cache || !output.cache->keyCache || !output.cache->valueCache) {
            throw WhisperError::decodingFailed("Invalid model output");
        }
        updateKVCache(*decodingInputs->keyCache(), *output.cache->keyCache, *decodingInputs->valueCache(),
                      *output.cache->valueCache, tokenIndex);
        decodingInputs->decoderKeyPaddingMask()->setValue(tokenIndex + 1, 0);
        decodingInputs->kvCacheUpdateMask()->setValue(tokenIndex, 0);
        decodingInputs->kvCacheUpdateMask()->setValue(tokenIndex + 1, 1);
        if (output.cache->alignmentWeights) {
            updateAlignmentWeights(*decodingInputs->alignmentWeights(), *output.cache->alignmentWeights, tokenIndex);
            hasAlignment = true;
        }
        timing.decodingKvCaching += secondsSince(cachingStart);
        timing.totalKVUpdateRuns += 1;

        if (callback) {
            TranscriptionProgress progress{
                .timings = timing.timings(),
                .text = vocabulary.decode(options.skipSpecialTokens ? special.textTokens(currentTokens)
                                                               : currentTokens),
                .tokens = currentTokens,
                .temperature = std::nullopt,
                .avgLogprob = mean(logProbs),
                .compressionRatio = TextUtilities::compressionRatio(currentTokens),
                .windowId = 0};
            const bool mayStop = tokenIndex >= initialPromptIndex - 1;
            std::weak_ptr<bracken::EarlyStopActor> actor = earlyStopActor;
            progressExecutor.get().post(
                [actor = std::move(actor), callback, progress = std::move(progress), mayStop, windowUUID] {
                    const auto stopFlags = actor.lock();
                    if (!stopFlags) return;
                    if (callback(progress) == std::optional<bool>(false) && mayStop) {
                        bracken::Logging::debug("Early stopping");
                        stopFlags->set(true, windowUUID);
                    }
                });
        }

        timing.decodingNonPrediction += secondsSince(predictionEnd);
        timing.decodingLoop += secondsSince(stepStart);
        timing.totalDecodingLoops += 1;
        if (tokenIndex == firstKeptIndex) {
            if (debugEnabled()) {
                bracken::Logging::debug("Found first token at: " + platform::Dates::iso8601(std::chrono::system_clock::now()));
            }
            timing.firstTokenTime = absoluteNow();
        }
        if (earlyStopActor->get(windowUUID)) break;
    }
    stopFlag.removeNow();

    std::optional<DecodingCache> cache;
    if (decodingInputs) {
        cache = DecodingCache{.keyCache = decodingInputs->keyCache(),
                              .valueCache = decodingInputs->valueCache(),
                              .alignmentWeights = hasAlignment ? decodingInputs->alignmentWeights() : nullptr};
    }

    const SamplingResult finalized = sampler.finalize(currentTokens, logProbs);
    const auto& allTokens = finalized.tokens;
    const auto begin = std::find(allTokens.begin(), allTokens.end(), special.startOfTranscriptToken);
    const auto start = begin == allTokens.end() ? allTokens.begin() : begin;
    const auto endOfText = std::find(start, allTokens.end(), special.endToken);
    const auto end = endOfText == allTokens.end() ? allTokens.end() : endOfText + 1;
    const auto first = static_cast<std::size_t>(start - allTokens.begin());
    const auto count = std::min(static_cast<std::size_t>(end - start),
                                finalized.logProbs.size() > first ? finalized.logProbs.size() - first : 0);

    DecodingResult result;
    result.tokens.assign(start, start + static_cast<std::ptrdiff_t>(count));
    const std::vector<float> slicedLogProbs(finalized.logProbs.begin() + static_cast<std::ptrdiff_t>(first),
                                            finalized.logProbs.begin() + static_cast<std::ptrdiff_t>(first + count));
    result.avgLogProb = mean(slicedLogProbs);
    for (std::size_t i = 0; i < count; ++i) result.tokenLogProbs.push_back({{result.tokens[i], slicedLogProbs[i]}});
    result.compressionRatio = TextUtilities::compressionRatio(special.textTokens(result.tokens));
    result.temperature = options.temperature;
    if (const auto* greedy = dynamic_cast<const GreedyTokenSampler*>(&sampler)) {
        result.temperature = bracken::rounded(greedy->temperature.toFloat(), 3);
    }

    if (options.language) {
        result.language = *options.language;
        result.languageProbs = {{*options.language, 0.0f}};
    } else {
        const auto& languageTokens = vocabulary.allLanguageTokens();
        const auto found = std::find_if(result.tokens.begin(), result.tokens.end(),
                                        [&](std::int64_t token) { return languageTokens.contains(token); });
        if (found != result.tokens.end()) {
            result.language = trimmedLanguage(vocabulary, *found);
            result.languageProbs = {{result.language, slicedLogProbs[static_cast<std::size_t>(found - result.tokens.begin())]}};
        } else {
            result.language = std::string(Constants::defaultLanguageCode);
            result.languageProbs = {{result.language, 0.0f}};
        }
    }

    result.text = vocabulary.decode(result.tokens);
    bracken::Logging::debug("Completed window: " + result.text);
    result.noSpeechProb = 0;
    result.cache = std::move(cache);
    result.timings = timing.timings();
    result.fallback = DecodingFallback::make(options, isFirstTokenLogProbTooLow, result.noSpeechProb,
                                             result.compressionRatio, result.avgLogProb);
    return result;
}

DecodingResult TextDecoder::detectLanguage(const std::shared_ptr<platform::MLMultiArray>& encoderOutput,
                                           DecodingInputsType& inputs, TokenSampling& sampler,
                                           const DecodingOptions&, platform::Float16, std::stop_token stop)
{
    const auto tokenizerInUse = tokenizer;
    if (!tokenizerInUse) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    const auto logitsDim = logitsSize();
    if (!logitsDim) throw WhisperError::modelsUnavailable("Failed to read logits size from model");
    const WhisperTokenizer& vocabulary = *tokenizerInUse;
    const SpecialTokens& special = vocabulary.specialTokens();

    const Tokens currentTokens{special.startOfTranscriptToken};
    const std::vector<float> logProbs{0.0f};
    std::shared_ptr<LanguageLogitsFilter> languageFilter;
    {
        const std::lock_guard lock(languageLogitsFilterMutex_);
        if (!languageLogitsFilter_) {
            languageLogitsFilter_ = std::make_shared<LanguageLogitsFilter>(vocabulary.allLanguageTokens(), *logitsDim, 0);
        }
        languageFilter = languageLogitsFilter_;
    }

    inputs.inputIds()->setValue(0, static_cast<double>(special.startOfTranscriptToken));
    inputs.cacheLength()->setValue(0, 0);
    const auto predictionStart = Clock::now();
    bracken::Logging::debug("Detecting language...");
    if (!encoderOutput) throw WhisperError::prepareDecoderInputsFailed("Input must be MLMultiArray");
    auto* decodingInputs = dynamic_cast<DecodingInputs*>(&inputs);
    if (!decodingInputs) throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");

    const auto output = predictLogits(stepInput(*decodingInputs, encoderOutput), stop);
    if (!output.logits) {
        bracken::Logging::error("Unable to decode logits");
        throw WhisperError::decodingLogitsFailed("Unable to decode logits from the model output");
    }
    TranscriptionTimings timings;
    timings.decodingPredictions = secondsSince(predictionStart);

    const auto samplingStart = Clock::now();
    const auto filtered = languageFilter->filterLogits(output.logits, currentTokens);
    const SamplingResult sampled = sampler.update(currentTokens, *filtered, logProbs);
    if (sampled.tokens.empty()) throw WhisperError::decodingFailed("Sampler returned no token");
    const std::int64_t languageToken = sampled.tokens.back();
    timings.decodingSampling = secondsSince(samplingStart);

    DecodingResult result;
    for (std::size_t i = 0; i < sampled.tokens.size() && i < sampled.logProbs.size(); ++i) {
        if (vocabulary.allLanguageTokens().contains(sampled.tokens[i])) {
            result.languageProbs[trimmedLanguage(vocabulary, sampled.tokens[i])] = sampled.logProbs[i];
        }
    }
    result.language = trimmedLanguage(vocabulary, languageToken);
    if (Constants::languageCodes().contains(result.language)) {
        bracken::Logging::debug("Detected language: " + result.language);
    } else {
        bracken::Logging::error("Detected language " + result.language + " is not supported, defaulting to " +
                                std::string(Constants::defaultLanguageCode));
        result.language = std::string(Constants::defaultLanguageCode);
    }
    result.timings = timings;
    return result;
}

} // namespace quillon
