/*
 * Shifts, prints, compares and merges transcription results. Word comparison normalizes both
 * sides, and the differing suffix is defined through the common prefix, so the two together
 * rebuild the second list. Merging collects the segments and timings of the present results, then
 * reduces the timings field by field with sums, minima and maxima. Inputs are left unchanged and
 * new values returned.
 */
#include "Quillon/Utilities/TranscriptionUtilities.hpp"

#include "Platform/Audio/SpeechSampleRate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Platform/Foundation/Text.hpp"

namespace quillon::TranscriptionUtilities {

namespace {

std::string twoDecimals(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

// Reduces a word to its comparison form: "Well-known," becomes "well known". A hyphen turns into a
// space before the punctuation test can drop it, and skipped punctuation leaves lastWasSpace
// alone, so "a , b" still collapses to "a b".
std::string normalizedWord(const std::string& word)
{
    std::u32string kept;
    bool lastWasSpace = false;
    for (char32_t scalar : platform::Text::scalars(platform::Text::lowercased(word))) {
        if (scalar == U'-') {
            scalar = U' ';
        }
        if (platform::Text::isPunctuation(scalar)) {
            continue;
        }
        if (scalar == U' ' && lastWasSpace) {
            continue;
        }
        lastWasSpace = scalar == U' ';
        kept.push_back(scalar);
    }
    return platform::Text::trimmingWhitespaceAndNewlines(platform::Text::fromScalars(kept));
}

template <class Field>
double aggregate(const std::vector<TranscriptionTimings>& all, Field field, double initial,
                 double (*combine)(double, double))
{
    // Without this an empty list would return the starting value, which may be a sentinel, instead
    // of 0.
    if (all.empty()) {
        return 0;
    }
    double value = initial;
    for (const auto& timings : all) {
        value = combine(value, timings.*field);
    }
    return value;
}

double sum(double a, double b)
{
    return a + b;
}
double least(double a, double b)
{
    return std::min(a, b);
}
double greatest(double a, double b)
{
    return std::max(a, b);
}

TranscriptionTimings mergedTimings(const std::vector<TranscriptionTimings>& all)
{
    using T = TranscriptionTimings;
    constexpr double (*minimum)(double, double) = least;
    T merged;
    // The sums come first and the assignments below replace some of them, so this loop has to stay
    // ahead of those.
    for (const auto& field : T::fields) {
        merged.*field.member = aggregate(all, field.member, 0, sum);
    }
    merged.pipelineStart = aggregate(all, &T::pipelineStart, T::notYetTaken, minimum);
    merged.firstTokenTime = aggregate(all, &T::firstTokenTime, T::notYetTaken, minimum);
    for (const auto member :
         {&T::modelLoading, &T::prewarmLoadTime, &T::encoderLoadTime, &T::decoderLoadTime, &T::tokenizerLoadTime}) {
        merged.*member = aggregate(all, member, -T::notYetTaken, greatest);
    }
    merged.encoderSpecializationTime = 0;
    merged.decoderSpecializationTime = 0;
    if (!all.empty()) {
        double latestEnd = -T::notYetTaken;
        for (const auto& timings : all) {
            latestEnd = std::max(latestEnd, timings.pipelineStart + timings.fullPipeline);
        }
        // Overlapping runs are not counted twice: starts 0 and 5, lasting 10 each, give min(15,
        // 20) = 15. Idle gaps are left out too: starts 0 and 100 give min(110, 20) = 20.
        // pipelineStart must already hold the merged minimum.
        merged.fullPipeline = std::min(latestEnd - merged.pipelineStart, aggregate(all, &T::fullPipeline, 0, sum));
    }
    return merged;
}

} // namespace

TranscriptionSegment updateSegmentTimings(const TranscriptionSegment& segment, float seekTime)
{
    auto moved = segment;
    // seek counts samples while the other times are seconds; the cast drops any fraction of a
    // sample.
    moved.seek += static_cast<std::int64_t>(seekTime * static_cast<float>(platform::speechSampleRate));
    moved.start += seekTime;
    moved.end += seekTime;
    if (moved.words) {
        for (auto& word : *moved.words) {
            word.start += seekTime;
            word.end += seekTime;
        }
    }
    return moved;
}

std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments, bool withTimestamps)
{
    std::vector<std::string> lines;
    for (const auto& segment : segments) {
        lines.push_back(withTimestamps ? "[" + twoDecimals(segment.start) + " --> " + twoDecimals(segment.end) + "] " +
                                             segment.text
                                       : segment.text);
    }
    return lines;
}

std::vector<WordTiming> findLongestCommonPrefix(const std::vector<WordTiming>& first,
                                                const std::vector<WordTiming>& second)
{
    std::vector<WordTiming> prefix;
    for (std::size_t i = 0; i < std::min(first.size(), second.size()); ++i) {
        // Words that normalize to nothing, such as "," and "!", match each other.
        if (normalizedWord(first[i].word) != normalizedWord(second[i].word)) {
            break;
        }
        // The entry kept is the second list's, with its own spelling and timings.
        prefix.push_back(second[i]);
    }
    return prefix;
}

std::vector<WordTiming> findLongestDifferentSuffix(const std::vector<WordTiming>& first,
                                                   const std::vector<WordTiming>& second)
{
    const auto common = findLongestCommonPrefix(first, second).size();
    // The prefix is never longer than second, so the iterator stays in range; a full match gives
    // an empty list.
    return {second.begin() + static_cast<std::ptrdiff_t>(common), second.end()};
}

std::shared_ptr<TranscriptionResult>
mergeTranscriptionResults(const std::vector<std::shared_ptr<TranscriptionResult>>& results,
                          const std::optional<std::vector<WordTiming>>& confirmedWords)
{
    std::string text;
    // A present but empty list still takes this branch and gives an empty text.
    if (confirmedWords) {
        for (const auto& word : *confirmedWords) {
            text += word.word;
        }
    } else {
        for (std::size_t i = 0; i < results.size(); ++i) {
            text += (i > 0 ? " " : "") + (results[i] ? results[i]->text() : std::string());
        }
    }

    std::vector<TranscriptionSegment> segments;
    std::vector<TranscriptionTimings> timings;
    std::string language;
    std::int64_t position = 0;
    for (const auto& result : results) {
        if (!result) {
            continue;
        }
        // timings grows once per present result, so while it is empty this is the first one, whose
        // language the merge takes.
        if (timings.empty()) {
            language = result->language();
        }
        std::int64_t index = 0;
        for (auto segment : result->segments()) {
            segment.id = position + index++;
            segments.push_back(std::move(segment));
        }
        timings.push_back(result->timings());
        ++position;
    }
    return std::make_shared<TranscriptionResult>(
        std::move(text), std::move(segments), timings.empty() ? "en" : language, mergedTimings(timings), std::nullopt);
}

} // namespace quillon::TranscriptionUtilities
