/*
 * Turns the engine's transcription into the application's result. The segments are walked once, in
 * order: those above the no-speech limit are dropped, the others converted and their texts joined.
 * Markers are then stripped from the joined text and the segments' confidences combined into one.
 * Only the joined text is stripped; the segments in the result keep theirs as the engine gave it.
 * The two compiled patterns are the only state that outlives a call.
 */
#include "TarnwellInference/WhisperTranscriptConversion.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/Text.hpp"

namespace tarnwell::WhisperTranscriptConversion {
namespace {

std::unique_ptr<icu::RegexPattern> compile(const char* expression)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(expression), 0, status));
    // Thrown while a function's static is being initialised, this leaves the static unset, so the
    // next call compiles again.
    if (U_FAILURE(status)) throw std::logic_error(std::string("Invalid pattern ") + expression);
    return pattern;
}

// Patterns are shared; each call makes its own matcher, so any thread may strip.
const icu::RegexPattern& specialToken()
{
    // Excluding the bar inside keeps a match within one token: "<|en|>Hello<|0.00|>" becomes
    // "Hello" instead of vanishing whole.
    static const auto pattern = compile(R"(<\|[^|]*\|>)");
    return *pattern;
}

const icu::RegexPattern& capitalTag()
{
    // Takes the whitespace before the tag along, so "a [Music] b" becomes "a b" with one space.
    // "[BLANK_AUDIO]" matches too; "[music]" and "[Track 2]" stay, for the lower-case start and
    // the digit.
    static const auto pattern = compile(R"(\s*\[[A-Z][A-Za-z_ ]*\])");
    return *pattern;
}

icu::UnicodeString removeMatches(const icu::RegexPattern& pattern, const icu::UnicodeString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    // When ICU fails, here or in the replacement, the text is returned with its markers rather
    // than lost.
    if (U_FAILURE(status)) return text;
    auto result = matcher->replaceAll(icu::UnicodeString(), status);
    return U_FAILURE(status) ? text : result;
}

std::vector<TokenInfo> tokens(const quillon::TranscriptionSegment& segment)
{
    std::vector<TokenInfo> result;
    for (const auto& logProbs : segment.tokenLogProbs) {
        // Flattens the groups into one list; neither the token's key nor the group's border is
        // kept. A log probability of -0.5 gives a probability of about 0.61.
        for (const auto& [token, logProbability] : logProbs) {
            result.push_back(TokenInfo{.text = {},
                                       .probability = static_cast<double>(std::exp(logProbability)),
                                       .logProbability = static_cast<double>(logProbability)});
        }
    }
    return result;
}

} // namespace

std::optional<TranscriptionSegment> keptSegment(const quillon::TranscriptionSegment& segment)
{
    // A segment exactly at the limit is kept.
    if (segment.noSpeechProb > noSpeechLimit) {
        platform::Console::print("[WhisperEngine] Skipping segment (noSpeech=%.2f), %ld chars", segment.noSpeechProb,
                                 platform::Text::graphemeCount(segment.text));
        return std::nullopt;
    }
    return TranscriptionSegment{.text = segment.text,
                                .startTime = static_cast<double>(segment.start),
                                .endTime = static_cast<double>(segment.end),
                                .confidence = static_cast<double>(std::exp(segment.avgLogprob)),
                                .noSpeechProb = static_cast<double>(segment.noSpeechProb),
                                .tokens = tokens(segment)};
}

std::string stripSpecialTokens(std::string_view text)
{
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Special tokens go first, so that whitespace before them becomes adjacent to a following tag:
    // "Hello <|1.00|>[MUSIC] there" becomes "Hello there", while the other order would leave two
    // spaces.
    unicode = removeMatches(capitalTag(), removeMatches(specialToken(), unicode));
    std::string result;
    unicode.toUTF8String(result);
    return platform::Text::trimmingWhitespaceAndNewlines(result);
}

// The geometric mean of the confidences, so one weak segment weighs more than in a plain average:
// 0.9 and 0.4 give 0.6, not 0.65. The floor is applied before the logarithm because log(0) is
// minus infinity and would pull the whole mean to 0. The early return also avoids dividing by
// zero.
double combinedConfidence(std::span<const TranscriptionSegment> segments)
{
    if (segments.empty()) return 0;
    double logSum = 0;
    for (const auto& segment : segments) logSum += std::log(std::max(segment.confidence, confidenceFloor));
    return std::clamp(std::exp(logSum / static_cast<double>(segments.size())), 0.0, 1.0);
}

TranscriptionResult convert(const quillon::TranscriptionResult& result)
{
    std::vector<TranscriptionSegment> kept;
    std::string runningText;
    for (const auto& segment : result.segments()) {
        if (auto converted = keptSegment(segment)) {
            // No separator is added, so the spacing between segments is whatever their texts
            // bring.
            runningText += converted->text;
            kept.push_back(std::move(*converted));
        }
    }
    // Computed before the kept segments are moved into the result. When every segment was dropped
    // it is 0 and the text is empty, but the language is still passed on.
    const double confidence = combinedConfidence(kept);
    return TranscriptionResult{.id = {},
                               .rawText = stripSpecialTokens(runningText),
                               .language = result.language(),
                               .confidence = confidence,
                               .segments = std::move(kept),
                               .timestamp = {},
                               .processingTimeMs = 0};
}

} // namespace tarnwell::WhisperTranscriptConversion
