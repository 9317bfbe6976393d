/*
 * Turns a decoded window into timed segments and can then time the words inside them.
 * findSeekPointAndSegments cuts the tokens at pairs of neighbouring timestamps and returns the
 * sample where decoding goes on. addWordTimestamps takes segments with their alignment weights,
 * warps tokens onto time steps, groups the tokens into words, limits long words, joins punctuation
 * and finally hands the words back to the segments. That order matters, since the length limit
 * looks for punctuation that still stands alone. The time of the last speech is passed in by the
 * caller.
 */
#include "Quillon/Core/Text/SegmentSeeker.hpp"

#include "Platform/Audio/SpeechSampleRate.hpp"
#include "Quillon/Utilities/Constants.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <string_view>

#include "BrackenCore/FoundationExtensions.hpp"
#include "BrackenCore/Logging.hpp"
#include "Platform/Foundation/Float16.hpp"
#include "Quillon/Utilities/QuillonHelpers.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

namespace quillon {

namespace {

using Tokens = std::vector<std::int64_t>;
using LogProbMaps = std::vector<std::map<std::int64_t, float>>;

// Must stay the reciprocal of Constants::secondsPerTimeToken: the seek uses this integer, the
// segment times use the float.
constexpr std::int64_t kTimestampsPerSecond = 50;
// A window without any time index is taken to last its full 30 s.
constexpr float kFullWindowSeconds = 1500 * Constants::secondsPerTimeToken;
// Word-timing thresholds: those of the reference Python implementation's word-timestamp
// heuristic, except the short-word rule, which is this engine's own.
// A median word lasts at most 0.7 s; a word longer than two medians is cut at sentence and pause edges.
constexpr float kMaxMedianDuration = 0.7f;
constexpr float kMaxDurationInMedians = 2.0f;
// The engine's own rule: a word squeezed below a quarter median starts up to half a median earlier.
constexpr float kShortWordInMedians = 0.25f;
constexpr float kShortWordShiftInMedians = 0.5f;
// More than four medians between the last speech and the first word's end is a pause.
constexpr float kPauseInMedians = 4.0f;
// The segment's own start or end wins over a word that overhangs it by more than 0.5 s.
constexpr float kSegmentBoundarySlack = 0.5f;
constexpr std::array<std::string_view, 6> kSentenceEndMarks{".", "\u3002", "!", "\uff01", "?", "\uff1f"};

// timeTokenBegin stands for 0 s, so a token 75 above it means 1.5 s into the window.
float timestampSeconds(std::int64_t token, std::int64_t timeTokenBegin)
{
    return static_cast<float>(token - timeTokenBegin) * Constants::secondsPerTimeToken;
}

// Compares the whole word, so "." matches but " ." or "end." does not.
bool isSentenceEnd(const std::string& text)
{
    return std::find(kSentenceEndMarks.begin(), kSentenceEndMarks.end(), text) != kSentenceEndMarks.end();
}

// A non-empty text that occurs in the punctuation string.
bool containedIn(const std::string& text, const std::string& punctuation)
{
    return !text.empty() && punctuation.find(text) != std::string::npos;
}

// Start, end and probability come from timing; text and tokens are head followed by tail, which
// keeps the sequence's token order.
WordTiming joined(const WordTiming& head, const WordTiming& tail, const WordTiming& timing)
{
    WordTiming word = timing;
    word.word = head.word + tail.word;
    word.tokens = head.tokens;
    word.tokens.insert(word.tokens.end(), tail.tokens.begin(), tail.tokens.end());
    return word;
}

// Prepended marks (a space or tab first) join the word after them and take its timing.
std::vector<WordTiming> mergePrepended(const std::vector<WordTiming>& words, const std::string& prepended)
{
    std::vector<WordTiming> merged;
    if (words.empty()) return merged;
    // A mark in first place is held back until the next word can take it; if it is the only word,
    // the result is empty.
    const bool firstDropped = containedIn(trimmingSpacesAndTabs(words[0].word), prepended);
    if (!firstDropped) merged.push_back(words[0]);
    for (std::size_t i = 1; i < words.size(); ++i) {
        const WordTiming& previous = words[i - 1];
        const WordTiming& current = words[i];
        const bool leadingBlank = !previous.word.empty() && (previous.word[0] == ' ' || previous.word[0] == '\t');
        // The test reads the unmerged input, so a run of marks keeps chaining. If both marks are
        // in the list, " [", " (" and "hi" become " [ (" and then " [ (hi", timed as "hi".
        if (!leadingBlank || !containedIn(trimmingSpacesAndTabs(previous.word), prepended)) {
            merged.push_back(current);
            continue;
        }
        // The output's last word ends with `previous` (with the marks before it), unless
        // `previous` was the dropped first word.
        if (merged.empty() || (i == 1 && firstDropped)) {
            merged.push_back(joined(previous, current, current));
        } else {
            merged.back() = joined(merged.back(), current, current);
        }
    }
    return merged;
}

// Appended marks join the word before them, which keeps its timing; a run of marks joins the
// same word.
std::vector<WordTiming> mergeAppended(const std::vector<WordTiming>& words, const std::string& appended)
{
    std::vector<WordTiming> merged;
    if (words.empty()) return merged;
    merged.push_back(words[0]);
    for (std::size_t i = 1; i < words.size(); ++i) {
        const WordTiming& current = words[i];
        WordTiming& last = merged.back();
        // A word ending in a space does not take the mark. Otherwise "Hi", "!" and "?" become
        // "Hi!?" with the timing of "Hi".
        if (!last.word.ends_with(' ') && containedIn(trimmingSpacesAndTabs(current.word), appended)) {
            last = joined(last, current, last);
        } else {
            merged.push_back(current);
        }
    }
    return merged;
}

// Row k of `weights` (rows along the second-to-last dimension, addressed by its stride) into
// row k of `target`, for the rows both hold.
void copyRows(const platform::MLMultiArray& weights, platform::MLMultiArray& target)
{
    // Dimensions before the last two are read at index 0 only, and a one-dimensional array counts
    // as a single row.
    const auto& shape = weights.shape();
    const std::int64_t columns = shape.back();
    const std::int64_t columnStride = weights.strides().back();
    const std::int64_t rowStride = shape.size() >= 2 ? weights.strides()[shape.size() - 2] : 0;
    const std::int64_t sourceRows = shape.size() >= 2 ? shape[shape.size() - 2] : 1;
    const std::int64_t rows = std::min(sourceRows, target.shape()[0]);
    const std::int64_t targetStride = target.strides()[0];
    for (std::int64_t row = 0; row < rows; ++row) {
        for (std::int64_t column = 0; column < columns; ++column) {
            target.setValue(row * targetStride + column, weights.value(row * rowStride + column * columnStride));
        }
    }
}

std::string shapeText(const std::vector<std::int64_t>& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

} // namespace

// A pair of timestamps closes one segment and opens the next. Without a pair the window is one
// segment. With one, the tokens after the last pair are kept only if the window ends in a single
// timestamp or in three tokens that are not timestamps; otherwise the next window starts at that
// pair's time and covers the rest again.
std::pair<std::int64_t, std::optional<std::vector<TranscriptionSegment>>>
SegmentSeeker::findSeekPointAndSegments(const DecodingResult& decodingResult, const DecodingOptions& options,
                                        std::int64_t allSegmentsCount, std::int64_t currentSeek,
                                        std::int64_t segmentSize, std::int64_t sampleRate, std::int64_t timeToken,
                                        std::int64_t, const WhisperTokenizer& tokenizer)
{
    const float offset = static_cast<float>(currentSeek) / static_cast<float>(sampleRate);
    // A probable silence is skipped whole unless the average log-probability beats its own
    // threshold. With no logProbThreshold set, the no-speech probability decides alone.
    if (options.noSpeechThreshold && decodingResult.noSpeechProb > *options.noSpeechThreshold) {
        const bool confident = options.logProbThreshold && decodingResult.avgLogProb > *options.logProbThreshold;
        if (!confident) return {currentSeek + segmentSize, std::nullopt};
    }

    const Tokens& tokens = decodingResult.tokens;
    const std::size_t count = tokens.size();
    const auto isTimestamp = [&](std::size_t i) { return tokens[i] >= timeToken; };
    // The closing timestamp is looked for one place before the last token, which may be an end
    // marker. Text, timestamp, end sets this flag; timestamp, timestamp, end sets neither.
    const bool singleTimestampEnding =
        count >= 3 && !isTimestamp(count - 3) && isTimestamp(count - 2) && !isTimestamp(count - 1);
    const bool noTimestampEnding =
        count >= 3 && !isTimestamp(count - 3) && !isTimestamp(count - 2) && !isTimestamp(count - 1);

    std::vector<std::size_t> sliceEnds;
    for (std::size_t i = 1; i < count; ++i) {
        if (isTimestamp(i) && isTimestamp(i - 1)) sliceEnds.push_back(i);
    }

    const SpecialTokens& special = tokenizer.specialTokens();
    // Copies tokens [begin, end) in full, special ones included; only the decoded text leaves them
    // out, and only under skipSpecialTokens. The window's averages are repeated in the segment.
    const auto makeSegment = [&](std::size_t begin, std::size_t end, float start, float stop) {
        const Tokens sliced(tokens.begin() + static_cast<std::ptrdiff_t>(begin),
                            tokens.begin() + static_cast<std::ptrdiff_t>(end));
        const auto& maps = decodingResult.tokenLogProbs;
        // There may be fewer log-probability maps than tokens. The end is clamped, and the check
        // on begin below keeps the copy from running over a reversed range.
        const auto mapsEnd = std::min(end, maps.size());
        TranscriptionSegment segment;
        segment.seek = currentSeek;
        segment.start = start;
        segment.end = stop;
        segment.text = tokenizer.decode(options.skipSpecialTokens ? special.textTokens(sliced) : sliced);
        segment.tokens = sliced;
        if (begin < mapsEnd) {
            segment.tokenLogProbs.assign(maps.begin() + static_cast<std::ptrdiff_t>(begin),
                                         maps.begin() + static_cast<std::ptrdiff_t>(mapsEnd));
        }
        segment.temperature = decodingResult.temperature;
        segment.avgLogprob = decodingResult.avgLogProb;
        segment.compressionRatio = decodingResult.compressionRatio;
        segment.noSpeechProb = decodingResult.noSpeechProb;
        return segment;
    };

    std::vector<TranscriptionSegment> segments;
    if (sliceEnds.empty()) {
        float duration = static_cast<float>(segmentSize) / static_cast<float>(sampleRate);
        // Strictly greater, so the 0 s timestamp is not taken as a duration of zero; with no later
        // one, the window's own length stands.
        const auto last = std::find_if(tokens.rbegin(), tokens.rend(), [&](std::int64_t t) { return t > timeToken; });
        if (last != tokens.rend()) duration = timestampSeconds(*last, timeToken);
        segments.push_back(makeSegment(0, count, offset, offset + duration));
        segments.back().id = allSegmentsCount;
        return {currentSeek + segmentSize, std::move(segments)};
    }

    if (singleTimestampEnding) {
        std::size_t lastTimestamp = count - 1;
        while (!isTimestamp(lastTimestamp)) --lastTimestamp;
        sliceEnds.push_back(lastTimestamp + 1);
    } else if (noTimestampEnding) {
        sliceEnds.push_back(count);
    }

    // Take the tokens 0.00, a, 1.00, 1.00, b, 2.00, end. The pair gives the slice end 3 and the
    // single closing timestamp adds 6, so the slices are [0, 3) and [3, 6), timed 0 to 1 s and 1
    // to 2 s after the offset.
    std::size_t previous = 0;
    for (const std::size_t end : sliceEnds) {
        std::vector<std::int64_t> stamps;
        for (std::size_t i = previous; i < end; ++i) {
            if (isTimestamp(i)) stamps.push_back(tokens[i]);
        }
        const float start = stamps.empty() ? offset : offset + timestampSeconds(stamps.front(), timeToken);
        const float stop = stamps.empty() ? offset : offset + timestampSeconds(stamps.back(), timeToken);
        segments.push_back(makeSegment(previous, end, start, stop));
        segments.back().id = allSegmentsCount + static_cast<std::int64_t>(segments.size()) - 1;
        previous = end;
    }

    // Must come before the lookup below: here the last slice end equals count, which is no valid
    // token index. The last slice ran to the end of the tokens, so the whole window is used up.
    if (noTimestampEnding) return {currentSeek + segmentSize, std::move(segments)};
    // The second timestamp of the last pair, or the lone final timestamp.
    const std::size_t seekIndex = singleTimestampEnding ? sliceEnds.back() - 1 : sliceEnds.back();
    // In whole samples: 0.02 s is 1/50 s, and 32-bit products such as 60 × 0.02 × 16000 fall
    // just short of the sample the timestamp names.
    const std::int64_t advance = (tokens[seekIndex] - timeToken) * sampleRate / kTimestampsPerSecond;
    // A timestamp 100 steps above timeToken at 16000 samples per second moves the seek by 100 ×
    // 16000 / 50 = 32000 samples.
    return {currentSeek + advance, std::move(segments)};
}

// Subtracting the weight makes a high weight cheap, so the path is drawn to it. The code names the
// step back: 0 is one row and one column, 1 one row, 2 one column. Codes 0 and 1 must be strictly
// cheaper than both others; anything else gives 2.
std::pair<double, int> SegmentSeeker::minCostAndTrace(double costDiagonal, double costUp, double costLeft,
                                                      double matrixValue) const
{
    const double diagonal = costDiagonal - matrixValue;
    const double up = costUp - matrixValue;
    const double left = costLeft - matrixValue;
    if (diagonal < up && diagonal < left) return {diagonal, 0};
    if (up < diagonal && up < left) return {up, 1};
    return {left, 2};
}

// Finds a cheap monotonic path from the first token and time step to the last. cost[i][j] is the
// total of the path chosen up to matrix cell (i - 1, j - 1), and trace holds the step that led
// there, for backtrace to follow.
WarpingPath SegmentSeeker::dynamicTimeWarping(const platform::MLMultiArray& matrix) const
{
    if (matrix.shape().size() != 2) throw WhisperError::segmentingFailed("Invalid alignment matrix shape");
    const auto rows = static_cast<std::size_t>(matrix.shape()[0]);
    const auto columns = static_cast<std::size_t>(matrix.shape()[1]);
    const auto& strides = matrix.strides();

    constexpr double infinity = std::numeric_limits<double>::infinity();
    // The extra row and column are infinite except at the corner, which forces paths to begin at
    // the first cell.
    std::vector<std::vector<double>> cost(rows + 1, std::vector<double>(columns + 1, infinity));
    std::vector<std::vector<int>> trace(rows + 1, std::vector<int>(columns + 1, -1));
    cost[0][0] = 0;
    for (std::size_t j = 1; j <= columns; ++j) trace[0][j] = 2;
    for (std::size_t i = 1; i <= rows; ++i) trace[i][0] = 1;

    for (std::size_t i = 1; i <= rows; ++i) {
        const auto rowStart = static_cast<std::int64_t>(i - 1) * strides[0];
        for (std::size_t j = 1; j <= columns; ++j) {
            const double value = matrix.value(rowStart + static_cast<std::int64_t>(j - 1) * strides[1]);
            const auto [best, code] = minCostAndTrace(cost[i - 1][j - 1], cost[i - 1][j], cost[i][j - 1], value);
            cost[i][j] = best;
            trace[i][j] = code;
        }
    }
    return backtrace(trace);
}

// Walks from the last cell to the corner, then reverses both lists, so they have equal length and
// do not decrease.
WarpingPath SegmentSeeker::backtrace(const std::vector<std::vector<int>>& trace) const
{
    WarpingPath path;
    if (trace.empty()) return path;
    auto i = static_cast<std::int64_t>(trace.size()) - 1;
    auto j = static_cast<std::int64_t>(trace[0].size()) - 1;
    while (i > 0 || j > 0) {
        // Recorded before the step, less one because the trace has a border row and column that
        // the matrix lacks.
        path.textIndices.push_back(i - 1);
        path.timeIndices.push_back(j - 1);
        switch (trace[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]) {
        case 0:
            --i;
            --j;
            break;
        case 1:
            --i;
            break;
        case 2:
            --j;
            break;
        default:
            i = 0;
            j = 0;
            break; // only the corner keeps no move
        }
    }
    std::reverse(path.textIndices.begin(), path.textIndices.end());
    std::reverse(path.timeIndices.begin(), path.timeIndices.end());
    return path;
}

std::vector<WordTiming> SegmentSeeker::mergePunctuations(const std::vector<WordTiming>& alignment,
                                                         const std::string& prepended,
                                                         const std::string& appended) const
{
    const auto merged = mergeAppended(mergePrepended(alignment, prepended), appended);
    std::vector<WordTiming> kept;
    // A bare mark that found no word to join is dropped together with its tokens.
    std::copy_if(merged.begin(), merged.end(), std::back_inserter(kept), [&](const WordTiming& word) {
        return !word.word.empty() && !containedIn(word.word, appended) && !containedIn(word.word, prepended);
    });
    return kept;
}

// A token starts where the path first enters its row and ends where the next one starts. Path rows
// 0, 0, 1, 2, 2 at steps 0 to 4 jump at steps 2 and 3, giving starts 0, 0.04, 0.06 and ends 0.04,
// 0.06, 0.08. A word made of tokens 1 and 2 then runs from 0.04 to 0.08 s.
std::vector<WordTiming> SegmentSeeker::findAlignment(const std::vector<std::int64_t>& wordTokenIds,
                                                     const platform::MLMultiArray& alignmentWeights,
                                                     const std::vector<float>& tokenLogProbs,
                                                     const WhisperTokenizer& tokenizer,
                                                     const TranscriptionTimings&) const
{
    const WarpingPath path = dynamicTimeWarping(alignmentWeights);
    const WordTokens split = tokenizer.splitToWordTokens(wordTokenIds);
    // With an empty result the segments later keep their own times and get no words.
    if (split.words.size() < 2) return {};

    std::vector<float> jumpTimes;
    for (std::size_t k = 1; k < path.textIndices.size(); ++k) {
        if (path.textIndices[k] != path.textIndices[k - 1]) {
            jumpTimes.push_back(static_cast<float>(path.timeIndices[k]) * Constants::secondsPerTimeToken);
        }
    }
    std::vector<float> startTimes{0.0f};
    startTimes.insert(startTimes.end(), jumpTimes.begin(), jumpTimes.end());
    std::vector<float> endTimes = jumpTimes;
    endTimes.push_back(path.timeIndices.empty()
                           ? kFullWindowSeconds
                           : static_cast<float>(path.timeIndices.back()) * Constants::secondsPerTimeToken);
    // A path shorter than the tokens (not produced by the warping) keeps its last times.
    const auto at = [](const std::vector<float>& times, std::size_t index) {
        return times[std::min(index, times.size() - 1)];
    };

    std::vector<WordTiming> alignment;
    std::size_t position = 0;
    for (std::size_t w = 0; w < split.words.size(); ++w) {
        const auto& ids = split.wordTokens[w];
        const std::size_t length = ids.size();
        float sum = 0;
        std::size_t counted = 0;
        for (std::size_t k = position; k < position + length && k < tokenLogProbs.size(); ++k, ++counted) {
            sum += tokenLogProbs[k];
        }
        // The exponential of this mean is a geometric mean: token probabilities 0.9 and 0.4 give
        // 0.6. A word without a counted token gets 0 here, hence probability 1.
        const float meanLogProb = counted ? sum / static_cast<float>(counted) : 0.0f;
        alignment.push_back({.word = split.words[w],
                             .tokens = ids,
                             .start = at(startTimes, position),
                             .end = at(endTimes, position + (length ? length - 1 : 0)),
                             .probability = std::exp(meanLogProb)});
        position += length;
    }
    return alignment;
}

// Joins the tokens of the segments into one sequence and aligns it in one go, with row k of the
// weights taken for token k of that sequence. The words are shared out again afterwards by token
// count.
std::optional<std::vector<TranscriptionSegment>>
SegmentSeeker::addWordTimestamps(const std::vector<TranscriptionSegment>& segments,
                                 const std::shared_ptr<platform::MLMultiArray>& alignmentWeights,
                                 const WhisperTokenizer& tokenizer, std::int64_t seek, std::int64_t,
                                 const std::string& prependPunctuations, const std::string& appendPunctuations,
                                 float lastSpeechTimestamp, const DecodingOptions&, TranscriptionTimings& timings)
{
    if (!alignmentWeights || alignmentWeights->shape().empty()) {
        throw WhisperError::segmentingFailed("Invalid shape in alignmentWeights");
    }
    Tokens wordTokenIds;
    std::vector<float> tokenLogProbs;
    for (const auto& segment : segments) {
        for (std::size_t i = 0; i < segment.tokens.size(); ++i) {
            const auto token = segment.tokens[i];
            wordTokenIds.push_back(token);
            // Positions stay aligned with the tokens when a map lacks its entry.
            float logProb = 0;
            if (i < segment.tokenLogProbs.size()) {
                const auto found = segment.tokenLogProbs[i].find(token);
                if (found != segment.tokenLogProbs[i].end()) logProb = found->second;
            }
            tokenLogProbs.push_back(logProb);
        }
    }

    std::vector<WordTiming> alignment;
    float median = 0;
    float maxDuration = 0;
    if (!wordTokenIds.empty()) {
        const std::int64_t columns = alignmentWeights->shape().back();
        // Sized to the tokens at hand, since the warping path has to end on the last token's row.
        platform::MLMultiArray weights({static_cast<std::int64_t>(wordTokenIds.size()), columns},
                                       alignmentWeights->dataType());
        copyRows(*alignmentWeights, weights);
        bracken::Logging::debug("Alignment weights shape: " + shapeText(weights.shape()));
        alignment = findAlignment(wordTokenIds, weights, tokenLogProbs, tokenizer, timings);
        std::tie(median, maxDuration) = calculateWordDurationConstraints(alignment);
        // Runs before the merge: once a mark has joined its word, the sentence-end comparison no
        // longer finds it.
        alignment = truncateLongWordsAtSentenceBoundaries(std::move(alignment), maxDuration);
        if (!alignment.empty()) alignment = mergePunctuations(alignment, prependPunctuations, appendPunctuations);
    }
    return updateSegmentsWithWordTimings(segments, alignment, seek, lastSpeechTimestamp, median, maxDuration,
                                         tokenizer);
}

// Words without a positive duration are left out. Of 0.2, 0.3, 0.5 and 1.2 the entry at index 2,
// 0.5, is the median and the limit is 1.0; a median of 1.2 would be cut to 0.7, with a limit of
// 1.4. No durations give 0 and 0.
std::pair<float, float> SegmentSeeker::calculateWordDurationConstraints(const std::vector<WordTiming>& alignment) const
{
    std::vector<float> durations;
    for (const auto& word : alignment) {
        const float duration = word.end - word.start;
        if (duration > 0) durations.push_back(duration);
    }
    std::sort(durations.begin(), durations.end());
    const float median = durations.empty() ? 0.0f : std::min(durations[durations.size() / 2], kMaxMedianDuration);
    return {median, kMaxDurationInMedians * median};
}

// A long mark loses its tail, and a long word after a mark loses its head, so the silence between
// sentences belongs to neither. With a limit of 1.0, a mark from 3.0 to 5.5 ends at 4.0 and the
// next word, from 5.5 to 8.0, starts at 7.0. The first word is not touched here.
std::vector<WordTiming> SegmentSeeker::truncateLongWordsAtSentenceBoundaries(std::vector<WordTiming> alignment,
                                                                             float maxDuration) const
{
    if (alignment.size() < 2) return alignment;
    for (std::size_t i = 1; i < alignment.size(); ++i) {
        WordTiming& word = alignment[i];
        if (word.end - word.start <= maxDuration) continue;
        if (isSentenceEnd(word.word)) {
            word.end = word.start + maxDuration;
        } else if (isSentenceEnd(alignment[i - 1].word)) {
            word.start = word.end - maxDuration;
        }
    }
    return alignment;
}

// Walks segments and words side by side: wordIndex runs on across segments, so a word goes to one
// segment only. Times become absolute here, and a segment's edges are then reconciled with its
// first and last word.
std::vector<TranscriptionSegment>
SegmentSeeker::updateSegmentsWithWordTimings(const std::vector<TranscriptionSegment>& segments,
                                             const std::vector<WordTiming>& mergedAlignment, std::int64_t seek,
                                             float lastSpeechTimestamp, float constrainedMedianDuration,
                                             float maxDuration, const WhisperTokenizer& tokenizer) const
{
    const float median = constrainedMedianDuration;
    const float seekTime = static_cast<float>(seek) / static_cast<float>(platform::speechSampleRate);
    const SpecialTokens& special = tokenizer.specialTokens();
    std::size_t wordIndex = 0;
    float lastSpeech = lastSpeechTimestamp;
    std::vector<TranscriptionSegment> updated;

    for (const auto& original : segments) {
        TranscriptionSegment segment = original;
        // A segment takes words until their text tokens reach this number. A word is not split, so
        // one that straddles two segments goes to the earlier.
        const std::size_t textTokenCount = special.textTokens(segment.tokens).size();
        std::size_t saved = 0;
        std::vector<WordTiming> words;
        while (wordIndex < mergedAlignment.size() && saved < textTokenCount) {
            const WordTiming& timing = mergedAlignment[wordIndex++];
            const Tokens ids = special.textTokens(timing.tokens);
            if (ids.empty()) continue;
            // When special tokens were removed from the word, its text is decoded again from what
            // is left.
            const std::string text = ids.size() != timing.tokens.size() ? tokenizer.decode(ids) : timing.word;
            float start = bracken::rounded(seekTime + timing.start, 2);
            const float end = bracken::rounded(seekTime + timing.end, 2);
            // With a median of 0.4, a word from 2.00 to 2.05 is below the 0.1 limit. If the
            // previous word ended at 1.90, the shift is the smaller of 0.2 and the gap of 0.10, so
            // the word starts at 1.90 without overlapping.
            if (end - start < median * kShortWordInMedians) {
                std::optional<float> previousEnd;
                if (!words.empty()) {
                    previousEnd = words.back().end;
                } else if (!updated.empty()) {
                    previousEnd = updated.back().end;
                }
                if (previousEnd && *previousEnd < start) {
                    const float shift = std::min(median * kShortWordShiftInMedians, start - *previousEnd);
                    start = bracken::rounded(start - shift, 2);
                }
            }
            words.push_back({.word = text,
                             .tokens = ids,
                             .start = start,
                             .end = end,
                             .probability = bracken::rounded(timing.probability, 2)});
            saved += ids.size();
        }

        if (!words.empty()) {
            WordTiming& first = words.front();
            WordTiming* second = words.size() > 1 ? &words[1] : nullptr;
            // A first word that ends long after the last speech and is too long, alone or with the
            // second, is taken to include the pause. With a median of 0.4, a limit of 0.8 and last
            // speech at 0, a word from 0 to 3.0 is shortened to start at 2.2.
            if (first.end - lastSpeech > median * kPauseInMedians &&
                (first.end - first.start > maxDuration || (second && second->end - first.start > maxDuration * 2))) {
                // The pause may reach into the second word too. If that runs from 3.0 to 5.0 with
                // a limit of 0.8, the boundary is the larger of 2.5 and 4.2, so the first word
                // ends and the second starts at 4.2.
                if (second && second->end - second->start > maxDuration) {
                    // The reference heuristic's split: at most halfway into the second word's end.
                    const float boundary = std::max(second->end * 0.5f, second->end - maxDuration);
                    first.end = boundary;
                    second->start = boundary;
                }
                first.start = std::max(lastSpeech, first.end - maxDuration);
            }
            // Where the word starts over 0.5 s before the segment, the segment's start counts, but
            // the word is left a median's length if 0 s allows it. With a segment start of 10.0, a
            // median of 0.4 and a word from 9.0 to 10.2, the word starts at 9.8.
            if (segment.start < first.end && segment.start - kSegmentBoundarySlack > first.start) {
                first.start = std::max(0.0f, std::min(segment.start, first.end - median));
            } else {
                segment.start = first.start;
            }

            // With a single word this is the same object as first, so the changes above are
            // already in it.
            WordTiming& last = words.back();
            if (segment.end > last.start && segment.end + kSegmentBoundarySlack < last.end) {
                // A segment end of 12.0, a median of 0.4 and a last word from 11.8 to 13.0 give
                // the larger of 12.0 and 12.2. The last speech is still the segment's end, 12.0.
                last.end = std::max(segment.end, last.start + median);
                lastSpeech = segment.end;
            } else {
                segment.end = last.end;
                lastSpeech = last.end;
            }
        }
        // A segment that got no words keeps its times and receives an empty list.
        segment.words = std::move(words);
        updated.push_back(std::move(segment));
    }
    return updated;
}

} // namespace quillon
