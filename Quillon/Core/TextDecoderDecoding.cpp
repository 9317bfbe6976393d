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

using Tokens = std::vector<std::int64_t>;

// One less than the context, so that the token after the last step still has a cache position.
constexpr std::int64_t kMaxDecodedTokens = Constants::maxTokenContext - 1;
// Rows of the cache dump after the prefill, and the steps that write one.
constexpr std::int64_t kDebugCacheRows = 4;
// predict compares inclusively, so a decode that starts at index 3 writes dumps at indices 3, 4, 5
// and 6.
constexpr std::int64_t kDebugCacheSteps = 3;

// One decoder step over the state the decoding inputs hold and this window's encoder output.
TextDecoderMLMultiArrayInputType stepInput(DecodingInputs& inputs,
                                           const std::shared_ptr<platform::MLMultiArray>& encoderOutput)
{
    // The arrays are shared rather than copied: what predict and keep write into them is what the
    // next step reads.
    return {.inputIds = inputs.inputIds(),
            .cacheLength = inputs.cacheLength(),
            .keyCache = inputs.keyCache(),
            .valueCache = inputs.valueCache(),
            .kvCacheUpdateMask = inputs.kvCacheUpdateMask(),
            .encoderOutputEmbeds = encoderOutput,
            .decoderKeyPaddingMask = inputs.decoderKeyPaddingMask()};
}

double secondsSince(const platform::Clock& clock, platform::Clock::TimePoint start)
{
    return std::chrono::duration<double>(clock.now() - start).count();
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

// An empty list gives 0 instead of a division by zero.
float mean(const std::vector<float>& values)
{
    if (values.empty()) return 0.0f;
    return std::accumulate(values.begin(), values.end(), 0.0f) / static_cast<float>(values.size());
}

// The positions a window may run: below the 223-token cap and so that the position after the
// last step still lies inside the cache and its masks.
std::int64_t stepLimit(const DecodingInputs& inputs)
{
    // With 100 positions at most 99 steps run, indices 0 to 98; the last one still writes the
    // masks at index 99 when it opens the next position.
    return std::min(kMaxDecodedTokens, inputs.positionCount() - 1);
}

DecodingInputs& requireDecodingInputs(DecodingInputsType& inputs)
{
    // The decode needs the caches and masks of the concrete class, which the interface type does
    // not promise.
    auto* decodingInputs = dynamic_cast<DecodingInputs*>(&inputs);
    if (!decodingInputs) throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");
    return *decodingInputs;
}

// Removes the window's stop flag if the decode leaves by an error, so failed windows leave no
// entries behind; the normal exit removes it itself and reports a missing flag.
class StopFlagGuard {
public:
    // Registers the flag as not set before the first step, so the loop and the progress callbacks
    // find an entry under this window's id.
    StopFlagGuard(bracken::EarlyStopActor& actor, const platform::Uuid& uuid) : actor_(actor), uuid_(uuid)
    {
        actor_.set(false, uuid_);
    }
    ~StopFlagGuard()
    {
        if (armed_) actor_.remove(uuid_);
    }
    // A copy would remove the same flag a second time.
    StopFlagGuard(const StopFlagGuard&) = delete;
    StopFlagGuard& operator=(const StopFlagGuard&) = delete;

    void removeNow()
    {
        // Disarmed first, so the destructor does not try to remove the flag again.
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

// One step's prediction after filtering and sampling.
struct Prediction {
    // Kept whole because the cache updates in it are written only after endsWindow has let the
    // step through.
    TextDecoderMLMultiArrayOutputType output;
    std::int64_t token = 0;
    float logProb = 0;
    bool completed = false;
    // Where the prediction ended; the rest of the step counts as work besides the prediction.
    platform::Clock::TimePoint end;
};

// One window's decode from the inputs' current position, in steps: the forced prompt, then per
// position a prediction, its filters and sampling, the kept token with its cache vectors, and a
// progress report; the result from the finished sequence.
class WindowDecode {
public:
    // Reads the starting position from the cache length, so a prefilled cache skips the prompt
    // positions it covers. The prompt must not be empty, since its last token is read here;
    // decodeText checks that first. The initialisers build on each other in declaration order:
    // firstKeptIndex_ needs both indices, and logProbs_ and nextToken_ need tokens_. With a prompt
    // of 4 tokens, firstKeptIndex_ is 3 both for a prefill of 3 and for none. stepCount_ counts
    // positions from 0, prompt included: a sampleLength of 10 without a prefill runs indices 0 to
    // 9 and keeps at most 7 new tokens.
    WindowDecode(TextDecoder& decoder, const WhisperTokenizer& vocabulary, DecodingInputs& inputs,
                 const std::shared_ptr<platform::MLMultiArray>& encoderOutput, const DecodingOptions& options)
        : decoder_(decoder),
          clock_(decoder.clock),
          vocabulary_(vocabulary),
          special_(vocabulary.specialTokens()),
          inputs_(inputs),
          encoderOutput_(encoderOutput),
          options_(options),
          prefilledIndex_(static_cast<std::int64_t>(inputs.cacheLength()->value(0))),
          initialPromptIndex_(static_cast<std::int64_t>(inputs.initialPrompt().size())),
          // Without a prefill the steps before the last prompt position only predict tokens that
          // are thrown away (the first of them the language guess); the first token kept is the
          // one the last prompt position predicts, and that is the one the first-token rule judges.
          firstKeptIndex_(std::max(prefilledIndex_, initialPromptIndex_ - 1)),
          stepCount_(std::min(std::int64_t{options.sampleLength}, stepLimit(inputs))),
          tokens_(inputs.initialPrompt()),
          logProbs_(tokens_.size(), 0.0f),
          nextToken_(tokens_.back()),
          filters_(decoder.createLogitsFilters(options, prefilledIndex_, initialPromptIndex_, vocabulary))
    {
    }

    // Runs the steps from the prefilled position until a step ends the window, a callback asks to
    // stop, or the positions run out. If the prefilled index already reaches stepCount_, no step
    // runs and the result is made from the prompt alone.
    DecodingResult run(TokenSampling& sampler, const TranscriptionCallback& callback, std::stop_token stop)
    {
        bracken::Logging::debug("Running main loop for a maximum of " + std::to_string(stepCount_) +
                                " iterations, starting at index " + std::to_string(prefilledIndex_));
        const bool reportsProgress = static_cast<bool>(callback);
        const auto windowUUID = platform::Uuid::random();
        // Created before the loop so that an exception from any step still removes the flag.
        StopFlagGuard stopFlag(*decoder_.earlyStopActor, windowUUID);
        for (std::int64_t tokenIndex = prefilledIndex_; tokenIndex < stepCount_; ++tokenIndex) {
            const auto stepStart = clock_.now();
            if (tokenIndex < initialPromptIndex_) forcePromptToken(tokenIndex);
            const Prediction prediction = predict(tokenIndex, sampler, stop);
            // Decided before keep, so the prediction that ends the window is neither appended nor
            // written to the caches. Closing the sequence is left to the sampler's finalize.
            if (endsWindow(prediction, tokenIndex)) {
                finishStep(stepStart, prediction.end);
                break;
            }
            keep(prediction, tokenIndex);
            if (reportsProgress) reportProgress(callback, windowUUID, tokenIndex >= firstKeptIndex_);
            finishStep(stepStart, prediction.end);
            if (tokenIndex == firstKeptIndex_) markFirstToken();
            // Read after the step is kept, so its token stays in the result. Callbacks run on
            // another executor, so a stop may take effect some steps after the progress it
            // answers.
            if (decoder_.earlyStopActor->get(windowUUID)) break;
        }
        stopFlag.removeNow();
        return result(sampler);
    }

private:
    // Positions inside the prompt feed the prompt's own token, whatever the model predicted.
    void forcePromptToken(std::int64_t tokenIndex)
    {
        // Every id from timeTokenBegin up is taken as a timestamp.
        const auto isTimestamp = [&](std::int64_t token) { return token >= special_.timeTokenBegin; };
        auto& promptToken = tokens_[static_cast<std::size_t>(tokenIndex)];
        // At this point nextToken_ still holds what the previous step predicted. If the prompt
        // ends in timeTokenBegin and the model predicted timeTokenBegin + 25, the prediction wins;
        // if it predicted a text token, the prompt's timestamp is forced. Earlier prompt positions
        // are forced in either case.
        const bool ownTimestamp =
            tokenIndex == initialPromptIndex_ - 1 && isTimestamp(promptToken) && isTimestamp(nextToken_);
        // The model's own first timestamp replaces the forced one.
        if (ownTimestamp) {
            // promptToken refers into tokens_, so the filters, the progress reports and the result
            // all see the replacement.
            promptToken = nextToken_;
        } else {
            nextToken_ = promptToken;
        }
        if (debugEnabled()) {
            bracken::Logging::debug(std::string(ownTimestamp ? "Skipping" : "Forcing") +
                                    " prompt tokenIndex: " + std::to_string(tokenIndex) + ", token: " +
                                    std::to_string(nextToken_) + ", text: " + vocabulary_.decode({nextToken_}));
        }
    }

    // Feeds the current token at `tokenIndex`, runs the model, filters its logits and samples.
    Prediction predict(std::int64_t tokenIndex, TokenSampling& sampler, std::stop_token stop)
    {
        // The model gets one token per step; everything before it reaches the model through the
        // caches. The cache length equals the index because positions 0 to tokenIndex - 1 are
        // already filled.
        inputs_.inputIds()->setValue(0, static_cast<double>(nextToken_));
        inputs_.cacheLength()->setValue(0, static_cast<double>(tokenIndex));
        // Dumped after the two inputs are set, so the output shows what this step feeds.
        if (tokenIndex <= prefilledIndex_ + kDebugCacheSteps) decoder_.debugCaches(inputs_, tokenIndex, prefilledIndex_);

        Prediction prediction;
        const auto predictionStart = clock_.now();
        prediction.output = decoder_.predictLogits(stepInput(inputs_, encoderOutput_), stop);
        timings_.decodingPredictions += secondsSince(clock_, predictionStart);
        prediction.end = clock_.now();
        if (!prediction.output.logits) throw WhisperError::decodingLogitsFailed("Unable to decode logits");

        const auto filteringStart = clock_.now();
        auto logits = prediction.output.logits;
        // Each filter receives the logits the previous one returned, so their order in filters_
        // matters. tokens_ holds the whole prompt even while its positions are still being fed,
        // which is why the filters are given the prompt's length as the start of sampling.
        for (const auto& filter : filters_) logits = filter->filterLogits(std::move(logits), tokens_);
        timings_.decodingFiltering += secondsSince(clock_, filteringStart);

        const auto samplingStart = clock_.now();
        // The sampler returns the sequence with its choice appended, but only the last entries are
        // taken from it. tokens_ stays as it was until keep accepts the token.
        const SamplingResult sampled = sampler.update(tokens_, *logits, logProbs_);
        // Guards the two back() calls below, which need a non-empty list.
        if (sampled.tokens.empty() || sampled.logProbs.empty()) {
            throw WhisperError::decodingFailed("Sampler returned no token");
        }
        prediction.token = sampled.tokens.back();
        prediction.logProb = sampled.logProbs.back();
        prediction.completed = sampled.completed;
        if (debugEnabled()) {
            bracken::Logging::debug("Predicted next tokenIndex: " + std::to_string(tokenIndex + 1) + ", token: " +
                                    std::to_string(prediction.token) + ", text: " + vocabulary_.decode({prediction.token}));
        }
        timings_.decodingSampling += secondsSince(clock_, samplingStart);
        return prediction;
    }

    // An end token predicted at a prompt position is thrown away with the rest of that
    // prediction: the prompt is forced whatever the model expects there.
    bool endsWindow(const Prediction& prediction, std::int64_t tokenIndex)
    {
        // With a prompt of 4 tokens and no prefill, an end token predicted at index 1 is ignored,
        // while one at index 3 ends the window.
        bool stopping = prediction.completed && tokenIndex >= firstKeptIndex_;
        // The threshold is applied once per window, to the first token that would be kept. With a
        // threshold of -1.5, a log-probability of -2.0 ends the window before that token is
        // appended, and the flag later reaches the fallback decision.
        if (tokenIndex == firstKeptIndex_) {
            isFirstTokenLogProbTooLow_ =
                options_.firstTokenLogProbThreshold && prediction.logProb < *options_.firstTokenLogProbThreshold;
            stopping = stopping || isFirstTokenLogProbTooLow_;
        }
        // Also ends the window when tokens_ has reached its cap, whatever was predicted, so the
        // sequence does not grow past it here.
        return stopping || static_cast<std::int64_t>(tokens_.size()) >= kMaxDecodedTokens;
    }

    // Appends a token predicted past the prompt, writes the step's cache vectors at `tokenIndex`
    // and opens the next position.
    void keep(const Prediction& prediction, std::int64_t tokenIndex)
    {
        // Set even for predictions that are thrown away, because forcePromptToken compares this
        // guess with the last prompt token.
        nextToken_ = prediction.token;
        // tokens_ already contains the prompt, so appending a prediction made inside it would
        // duplicate a position. Both lists grow together to keep one log-probability per token.
        if (tokenIndex >= firstKeptIndex_) {
            tokens_.push_back(prediction.token);
            logProbs_.push_back(prediction.logProb);
        }

        const auto cachingStart = clock_.now();
        const auto& cache = prediction.output.cache;
        // Without cache vectors the next step would run over a gap at this position, so the decode
        // fails instead of going on.
        if (!cache || !cache->keyCache || !cache->valueCache) throw WhisperError::decodingFailed("Invalid model output");
        // The vectors belong to the token just fed, hence tokenIndex and not the position of the
        // token just predicted.
        TextDecoding::updateKVCache(*inputs_.keyCache(), *cache->keyCache, *inputs_.valueCache(), *cache->valueCache,
                                    tokenIndex);
        // After the step at index 3, the padding mask is cleared at 4 and the single 1 of the
        // update mask moves from 3 to 4. Both writes at tokenIndex + 1 stay in range because
        // stepLimit leaves one position free.
        inputs_.decoderKeyPaddingMask()->setValue(tokenIndex + 1, 0);
        inputs_.kvCacheUpdateMask()->setValue(tokenIndex, 0);
        inputs_.kvCacheUpdateMask()->setValue(tokenIndex + 1, 1);
        if (cache->alignmentWeights) {
            TextDecoding::updateAlignmentWeights(*inputs_.alignmentWeights(), *cache->alignmentWeights, tokenIndex);
            // Lets the result tell alignment rows written by this window from an array that was
            // never filled.
            hasAlignment_ = true;
        }
        timings_.decodingKvCaching += secondsSince(clock_, cachingStart);
        timings_.totalKVUpdateRuns += 1;
    }

    // Posts the sequence so far to the callback's executor without waiting; an answer of false
    // stops the window once its tokens are kept (`mayStop`).
    void reportProgress(const TranscriptionCallback& callback, const platform::Uuid& windowUUID, bool mayStop) const
    {
        // Copies the state of this step, because the callback may run while later steps are
        // changing tokens_ and timings_. The average takes in the prompt's zero log-probabilities:
        // a prompt of 4 tokens followed by two tokens at -0.3 gives -0.6 / 6 = -0.1.
        TranscriptionProgress progress{
            .timings = timings_,
            .text = vocabulary_.decode(options_.skipSpecialTokens ? special_.textTokens(tokens_) : tokens_),
            .tokens = tokens_,
            .temperature = std::nullopt,
            .avgLogprob = mean(logProbs_),
            .compressionRatio = TextUtilities::compressionRatio(tokens_),
            .windowId = 0};
        // A weak reference keeps posted work from extending the life of the stop flags. The lambda
        // takes no reference to this object or to the decoder, since both may be gone when it
        // runs.
        std::weak_ptr<bracken::EarlyStopActor> actor = decoder_.earlyStopActor;
        decoder_.progressExecutor.get().post(
            [actor = std::move(actor), callback, progress = std::move(progress), mayStop, windowUUID] {
                const auto stopFlags = actor.lock();
                // Without the flags the decoder is gone as well, and the callback is not called at
                // all.
                if (!stopFlags) return;
                // Only an explicit false stops the window; an empty answer means carry on. During
                // the prompt mayStop is false, so the callback is told of the step but its answer
                // has no effect.
                if (callback(progress) == std::optional<bool>(false) && mayStop) {
                    bracken::Logging::debug("Early stopping");
                    stopFlags->set(true, windowUUID);
                }
            });
    }

    void finishStep(platform::Clock::TimePoint stepStart, platform::Clock::TimePoint predictionEnd)
    {
        // Filtering, sampling and caching all fall into this span and are also counted on their
        // own, and decodingLoop covers the entire step. The timings therefore overlap and must not
        // be added together.
        timings_.decodingNonPrediction += secondsSince(clock_, predictionEnd);
        timings_.decodingLoop += secondsSince(clock_, stepStart);
        timings_.totalDecodingLoops += 1;
    }

    // Reached only when the first kept token did not end the window, so firstTokenTime otherwise
    // keeps its initial value.
    void markFirstToken()
    {
        // A wall-clock time is needed because the value is stored as a date, unlike the step
        // timings, which are differences of now().
        const auto now = clock_.wallNow();
        if (debugEnabled()) bracken::Logging::debug("Found first token at: " + platform::Dates::iso8601(now));
        timings_.firstTokenTime = platform::Dates::secondsSinceReferenceDate(now);
    }

    // The finished sequence from its start-of-transcript token through its end token, with its
    // measures, language and fallback verdict; the caches stay those of the inputs.
    DecodingResult result(TokenSampling& sampler) const
    {
        // The sampler closes the sequence first, so that the end token it may add is included in
        // the search below.
        const SamplingResult finalized = sampler.finalize(tokens_, logProbs_);
        const auto& allTokens = finalized.tokens;
        // A prompt may carry previous text before the start-of-transcript token, and this cuts it
        // off. In a sequence of 8 tokens with that token at index 2 and the end token at index 7,
        // the slice covers indices 2 to 7. Without a start token the slice begins at the first
        // token.
        const auto begin = std::find(allTokens.begin(), allTokens.end(), special_.startOfTranscriptToken);
        const auto start = begin == allTokens.end() ? allTokens.begin() : begin;
        // Searching from start skips an end token that lies in the previous text. Without one the
        // slice runs to the end of the list.
        const auto endOfText = std::find(start, allTokens.end(), special_.endToken);
        const auto end = endOfText == allTokens.end() ? allTokens.end() : endOfText + 1;
        const auto first = static_cast<std::size_t>(start - allTokens.begin());
        // The slice is cut to the tokens that have a log-probability: with 6 tokens from index 2
        // and 7 log-probabilities in all, count is min(6, 5) = 5. The comparison with first keeps
        // the unsigned subtraction from wrapping.
        const auto count = std::min(static_cast<std::size_t>(end - start),
                                    finalized.logProbs.size() > first ? finalized.logProbs.size() - first : 0);

        DecodingResult result;
        result.tokens.assign(start, start + static_cast<std::ptrdiff_t>(count));
        const std::vector<float> slicedLogProbs(finalized.logProbs.begin() + static_cast<std::ptrdiff_t>(first),
                                                finalized.logProbs.begin() + static_cast<std::ptrdiff_t>(first + count));
        result.avgLogProb = mean(slicedLogProbs);
        // Each entry is a map of its own holding a single token, so a token that repeats keeps a
        // log-probability for each occurrence.
        for (std::size_t i = 0; i < count; ++i) result.tokenLogProbs.push_back({{result.tokens[i], slicedLogProbs[i]}});
        // Measured on the text tokens alone, so timestamps and other special tokens do not
        // influence the fallback decision. The progress reports use all tokens, and their ratio
        // can differ from this one.
        result.compressionRatio = TextUtilities::compressionRatio(special_.textTokens(result.tokens));
        result.temperature = options_.temperature;
        // A greedy sampler's own temperature takes precedence over the option, as it is the one
        // that was sampled with. Rounding hides the 16-bit storage: 0.2 is held as about 0.19995
        // and becomes 0.2 again.
        if (const auto* greedy = dynamic_cast<const GreedyTokenSampler*>(&sampler)) {
            result.temperature = bracken::rounded(greedy->temperature.toFloat(), 3);
        }
        // Needs result.tokens and the sliced log-probabilities in place, as it uses one index for
        // both.
        setLanguage(result, slicedLogProbs);
        result.text = vocabulary_.decode(result.tokens);
        bracken::Logging::debug("Completed window: " + result.text);
        result.noSpeechProb = 0;
        // These are the arrays of the inputs, not copies, so a later decode over the same inputs
        // changes them here too. The alignment array is null when no kept step supplied weights.
        result.cache = DecodingCache{.keyCache = inputs_.keyCache(),
                                     .valueCache = inputs_.valueCache(),
                                     .alignmentWeights = hasAlignment_ ? inputs_.alignmentWeights() : nullptr};
        result.timings = timings_;
        // Made last because it judges the compression ratio and average log-probability set above.
        result.fallback = DecodingFallback::make(options_, isFirstTokenLogProbTooLow_, result.noSpeechProb,
                                                 result.compressionRatio, result.avgLogProb);
        return result;
    }

    // The option's language, else the first language token of the result, else the default.
    void setLanguage(DecodingResult& result, const std::vector<float>& logProbs) const
    {
        if (options_.language) {
            result.language = *options_.language;
            // A given language was not predicted, so it gets log-probability 0, which is a
            // probability of 1.
            result.languageProbs = {{*options_.language, 0.0f}};
            return;
        }
        const auto& languageTokens = vocabulary_.allLanguageTokens();
        const auto found = std::find_if(result.tokens.begin(), result.tokens.end(),
                                        [&](std::int64_t token) { return languageTokens.contains(token); });
        // No language token was fed or predicted, so the default stands in, again with
        // log-probability 0.
        if (found == result.tokens.end()) {
            result.language = std::string(Constants::defaultLanguageCode);
            result.languageProbs = {{result.language, 0.0f}};
            return;
        }
        result.language = trimmedLanguage(vocabulary_, *found);
        // The index into the tokens also fits logProbs, since both were cut to the same length. A
        // language token that came with the prompt has the 0 it was seeded with, unless the
        // sampler's finalize changed it.
        result.languageProbs = {{result.language, logProbs[static_cast<std::size_t>(found - result.tokens.begin())]}};
    }

    // The references are borrowed from decodeText's arguments and locals, so this object must not
    // outlive that call.
    TextDecoder& decoder_;
    const platform::Clock& clock_;
    const WhisperTokenizer& vocabulary_;
    const SpecialTokens& special_;
    DecodingInputs& inputs_;
    const std::shared_ptr<platform::MLMultiArray>& encoderOutput_;
    const DecodingOptions& options_;
    const std::int64_t prefilledIndex_;
    const std::int64_t initialPromptIndex_;
    // Predictions from this index on are appended to tokens_; those before it only serve as
    // guesses for the prompt position that follows.
    const std::int64_t firstKeptIndex_;
    const std::int64_t stepCount_;
    // The sequence so far, prompt included, with one log-probability per token.
    Tokens tokens_;
    std::vector<float> logProbs_;
    // The token the next step feeds.
    std::int64_t nextToken_;
    // Built once per window, because the rules depend on this prompt's length.
    const std::vector<std::shared_ptr<LogitsFiltering>> filters_;
    bool hasAlignment_ = false;
    bool isFirstTokenLogProbTooLow_ = false;
    TranscriptionTimings timings_;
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
    // Works on a copy of the configured list, so the filters added below last for one decode only.
    std::vector<std::shared_ptr<LogitsFiltering>> filters = logitsFilters.value_or(
        std::vector<std::shared_ptr<LogitsFiltering>>{});
    const SpecialTokens& special = tokenizer.specialTokens();
    if (options.suppressBlank) {
        filters.push_back(std::make_shared<SuppressBlankFilter>(special, initialPromptIndex));
    }
    if (!options.supressTokens.empty()) {
        Tokens suppressed;
        for (const int token : options.supressTokens) {
            // Special tokens are left out of the suppression. With specialTokenBegin at 50257, the
            // list {11, 50257} suppresses only 11, and the end token can still be sampled.
            if (token < special.specialTokenBegin) suppressed.push_back(token);
        }
        filters.push_back(std::make_shared<SuppressTokensFilter>(std::move(suppressed)));
    }
    if (!options.withoutTimestamps) {
        // A bound that is not finite or does not fit an index has no index, so no bound.
        std::optional<std::int64_t> maxInitialTimestampIndex;
        if (options.maxInitialTimestamp) {
            const double index = static_cast<double>(*options.maxInitialTimestamp / Constants::secondsPerTimeToken);
            // Converting a double outside the integer's range is undefined behaviour. The limit of
            // 9.0e18 lies just under the largest 64-bit value, about 9.22e18.
            if (std::isfinite(index) && std::abs(index) < 9.0e18) {
                // The cast drops the fraction, so an index of 50.9 allows timestamps up to 50 and
                // the bound is not exceeded.
                maxInitialTimestampIndex = static_cast<std::int64_t>(index);
            }
        }
        // Added last, so that the comparison of timestamps with the other tokens is made on logits
        // from which the suppressed tokens are already gone.
        filters.push_back(std::make_shared<TimestampRulesFilter>(special, initialPromptIndex, maxInitialTimestampIndex,
                                                                 isModelMultilingual));
    }
    return filters;
}

void TextDecoder::debugCaches(DecodingInputs& decoderInputs, std::int64_t, std::int64_t prefillSize) const
{
    // Leaves before any array is read, so decodes at other log levels pay only for the level
    // check.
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
        // value takes a flat offset, so the position is multiplied by the stride of the axis it
        // runs along. That is the last axis for the key and value caches and the first for the
        // alignment weights.
        std::snprintf(line, sizeof line, "%9.6f | %9.6f | %9.6f | %11.0f | %12.0f | %lld",
                      keys.value(i * keys.strides().back()), values.value(i * values.strides().back()),
                      alignment.value(i * alignment.strides().front()), updateMask.value(i), paddingMask.value(i),
                      static_cast<long long>(i));
        bracken::Logging::debug(std::string(line));
    }
}

// Checks everything WindowDecode relies on before building it, then runs a single window. The
// inputs are changed in place: afterwards their caches, masks and cache length reflect the steps
// that ran.
DecodingResult TextDecoder::decodeText(const std::shared_ptr<platform::MLMultiArray>& encoderOutput,
                                       DecodingInputsType& inputs, TokenSampling& sampler,
                                       const DecodingOptions& options, const TranscriptionCallback& callback,
                                       std::stop_token stop)
{
    // Holds its own reference, since WindowDecode keeps plain references to the tokenizer and its
    // special tokens during the whole decode.
    const auto tokenizerInUse = tokenizer;
    if (!tokenizerInUse) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    if (inputs.initialPrompt().empty()) throw WhisperError::prepareDecoderInputsFailed("Initial prompt is empty");
    DecodingInputs& decodingInputs = requireDecodingInputs(inputs);
    if (!encoderOutput) throw WhisperError::prepareDecoderInputsFailed("Input must be MLMultiArray");
    WindowDecode window(*this, *tokenizerInUse, decodingInputs, encoderOutput, options);
    return window.run(sampler, callback, stop);
}

// Runs a single step with the start-of-transcript token at position 0, narrows the logits to the
// language tokens and lets the sampler choose. The options and the temperature are ignored; the
// sampler passed in determines how the choice is made. Caches and masks are not written, but the
// input token and the cache length are, so a later decodeText on the same inputs would start at
// index 0.
DecodingResult TextDecoder::detectLanguage(const std::shared_ptr<platform::MLMultiArray>& encoderOutput,
                                           DecodingInputsType& inputs, TokenSampling& sampler,
                                           const DecodingOptions&, platform::Float16, std::stop_token stop)
{
    const auto tokenizerInUse = tokenizer;
    if (!tokenizerInUse) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    const auto logitsDim = logitsSize();
    // The language filter is built for this size, so detection cannot go on without it.
    if (!logitsDim) throw WhisperError::modelsUnavailable("Failed to read logits size from model");
    const WhisperTokenizer& vocabulary = *tokenizerInUse;
    const SpecialTokens& special = vocabulary.specialTokens();

    const Tokens currentTokens{special.startOfTranscriptToken};
    // One log-probability for the one token, so that the sampler gets lists of equal length.
    const std::vector<float> logProbs{0.0f};
    std::shared_ptr<LanguageLogitsFilter> languageFilter;
    {
        // Windows may detect their language at the same time; the lock makes sure one of them
        // builds the filter and the others reuse it. The local copy allows the lock to be released
        // before the slow prediction.
        const std::lock_guard lock(languageLogitsFilterMutex_);
        if (!languageLogitsFilter_) {
            languageLogitsFilter_ = std::make_shared<LanguageLogitsFilter>(vocabulary.allLanguageTokens(), *logitsDim, 0);
        }
        languageFilter = languageLogitsFilter_;
    }

    inputs.inputIds()->setValue(0, static_cast<double>(special.startOfTranscriptToken));
    inputs.cacheLength()->setValue(0, 0);
    const platform::Clock& time = clock;
    const auto predictionStart = time.now();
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
    timings.decodingPredictions = secondsSince(time, predictionStart);

    const auto samplingStart = time.now();
    // The filtering time is counted as sampling here, whereas the decode loop records the two
    // separately.
    const auto filtered = languageFilter->filterLogits(output.logits, currentTokens);
    const SamplingResult sampled = sampler.update(currentTokens, *filtered, logProbs);
    if (sampled.tokens.empty()) throw WhisperError::decodingFailed("Sampler returned no token");
    const std::int64_t languageToken = sampled.tokens.back();
    timings.decodingSampling = secondsSince(time, samplingStart);

    DecodingResult result;
    // Both lengths bound the loop because the lists come from the sampler. The start-of-transcript
    // token is not a language token and is skipped, which normally leaves one entry.
    for (std::size_t i = 0; i < sampled.tokens.size() && i < sampled.logProbs.size(); ++i) {
        if (vocabulary.allLanguageTokens().contains(sampled.tokens[i])) {
            result.languageProbs[trimmedLanguage(vocabulary, sampled.tokens[i])] = sampled.logProbs[i];
        }
    }
    result.language = trimmedLanguage(vocabulary, languageToken);
    // Only language falls back to the default. languageProbs keeps the entry under the detected
    // code, so after a fallback it may have none for the language returned.
    if (Constants::languageCodes().contains(result.language)) {
        bracken::Logging::debug("Detected language: " + result.language);
    } else {
        bracken::Logging::error("Detected language " + result.language + " is not supported, defaulting to " +
                                std::string(Constants::defaultLanguageCode));
        result.language = std::string(Constants::defaultLanguageCode);
    }
    // Only the language, its probabilities and the timings are filled in; the text and tokens keep
    // their defaults.
    result.timings = timings;
    return result;
}

} // namespace quillon
