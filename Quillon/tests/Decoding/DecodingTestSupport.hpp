/*
 * Builds the inputs that decoding tests share and reads their results back. One group writes a
 * model description to disk or fills small Float16 logits, and a companion helper turns filtered
 * logits into a set of positions, so an expectation is a plain set comparison built from ranges
 * and unions. The other group supplies a real tokenizer and a generated Whisper model whose folder
 * lives as long as the object that made it. Error checks go through one template that compares the
 * caught error with an expected one.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "BrackenCore/ModelUtilities.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"
#include "Platform/CoreML/Whisper/WhisperCheckpointGenerator.hpp"
#include "Platform/CoreML/Whisper/WhisperConverter.hpp"
#include "Platform/CoreML/Whisper/WhisperModelKinds.hpp"
#include "Platform/Foundation/Float16.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Quillon/Core/Text/SpecialTokens.hpp"
#include "Quillon/Core/Text/WhisperTokenizerWrapper.hpp"
#include "Quillon/Utilities/WhisperError.hpp"
#include "TestSupport/FixtureTokenizer.hpp"

namespace quillon::testing {

// A scripted model folder `<name>.mlmodelc` in `folder` with the given features and rules.
inline std::filesystem::path writeScriptedModel(const std::filesystem::path& folder, const std::string& name,
                                                const nlohmann::json& inputs, const nlohmann::json& outputs,
                                                const nlohmann::json& parameters = nlohmann::json::object())
{
    const auto location = folder / (name + ".mlmodelc");
    std::filesystem::create_directories(location);
    const nlohmann::json model{{"formatVersion", 1},
                               {"kind", "scripted"},
                               {"inputs", inputs},
                               {"outputs", outputs},
                               {"parameters", parameters}};
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller receives the folder path.
    std::ofstream(location / "model.json") << model.dump();
    return location;
}

inline nlohmann::json feature(const std::string& name, const std::string& dataType, std::vector<std::int64_t> shape)
{
    // The json library turns a list of two-element lists that start with strings into an object,
    // so this yields one object with three keys rather than nested arrays.
    return {{"name", name}, {"dataType", dataType}, {"shape", shape}};
}

// Float16 logits [1, 1, V].
inline std::shared_ptr<platform::MLMultiArray> makeLogits(const std::vector<float>& values)
{
    auto logits = std::make_shared<platform::MLMultiArray>(
        std::vector<std::int64_t>{1, 1, static_cast<std::int64_t>(values.size())},
        platform::MLMultiArrayDataType::float16);
    auto elements = logits->values<platform::Float16>();
    // Values are rounded to 16 bits here. Numbers such as -20 and 0.5 survive exactly, and
    // infinities and NaN keep their kind.
    for (std::size_t i = 0; i < values.size(); ++i) elements[i] = platform::Float16(values[i]);
    return logits;
}

// The positions holding negative infinity (bits 0xFC00).
inline std::set<std::int64_t> forbidden(const platform::MLMultiArray& logits)
{
    std::set<std::int64_t> positions;
    const auto elements = logits.values<platform::Float16>();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        // Comparing bits singles out negative infinity: NaN has other bits, and the lowest finite
        // value is 0xFBFF, so neither is counted as forbidden.
        if (elements[i].bits() == 0xFC00) positions.insert(static_cast<std::int64_t>(i));
    }
    return positions;
}

// The end is exclusive: range(21, 24) gives {21, 22, 23}, and a begin at or past the end gives an
// empty set.
inline std::set<std::int64_t> range(std::int64_t begin, std::int64_t end)
{
    std::set<std::int64_t> values;
    for (std::int64_t i = begin; i < end; ++i) values.insert(i);
    return values;
}

// The first set is taken by value, so the caller's copy stays unchanged, and positions found in
// both sets appear once.
inline std::set<std::int64_t> join(std::set<std::int64_t> a, const std::set<std::int64_t>& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

// A vocabulary of 24 ids for filter tables: text 0-9 (2 is the blank), specials 10-17,
// timestamps 18-23.
inline SpecialTokens smallSpecialTokens()
{
    // The filter tests write these boundaries out as numbers: text ends where endToken begins, and
    // timeTokenBegin directly follows noTimestampsToken. Moving an id here means updating the
    // expected sets there.
    return {.endToken = 10,
            .englishToken = 12,
            .noSpeechToken = 16,
            .noTimestampsToken = 17,
            .specialTokenBegin = 10,
            .startOfPreviousToken = 15,
            .startOfTranscriptToken = 11,
            .timeTokenBegin = 18,
            .transcribeToken = 14,
            .translateToken = 13,
            .whitespaceToken = 2};
}

// The real multilingual Whisper tokenizer of the fixtures.
inline std::shared_ptr<const WhisperTokenizerWrapper> whisperTokenizer()
{
    // The static local loads the tokenizer once, on first use, and later callers share it. The
    // language makes this initialization thread-safe.
    static const auto tokenizer =
        std::make_shared<const WhisperTokenizerWrapper>(testsupport::loadFixtureTokenizer(), std::nullopt);
    return tokenizer;
}

// A generated micro Whisper model (width 64, two layers each side, the multilingual vocabulary of
// the fixtures), converted into a variant folder below a temporary directory. Suites pass their
// own seed, so the tokens they expect stay tied to their own weights.
struct MicroWhisperModel {
    // Must stay the first member: checkpoint is initialized from it in declaration order, and it
    // is destroyed after the paths that point into it.
    platform::TemporaryDirectory directory;
    std::filesystem::path checkpoint = directory / "checkpoint";
    std::filesystem::path variant;

    MicroWhisperModel(std::string_view directoryName, std::uint64_t seed) : directory(directoryName)
    {
        // The checkpoint has to be on disk before the converter reads it, and variant stays empty
        // until convert returns the folder it produced.
        platform::WhisperCheckpointGenerator{
            .dimensions = platform::WhisperDimensions::micro(), .alignmentHeads = {{1, 0}, {1, 2}}, .seed = seed}
            .write(checkpoint);
        variant = platform::WhisperConverter{.checkpoint = checkpoint,
                                             .tokenizerFolder = testsupport::fixtureTokenizerFolder()}
                      .convert(directory / "models");
        platform::registerWhisperModelKinds();
    }

    // The compiled model `name` (e.g. "TextDecoder") inside the variant folder.
    std::filesystem::path model(const std::string& name) const
    {
        return bracken::ModelUtilities::detectModelURL(variant, name);
    }

    std::string folderName() const { return variant.filename().string(); }
};

template <class Action>
void expectWhisperError(Action action, WhisperError::Case errorCase, const std::string& message)
{
    // An error of another type is not caught here and reaches GoogleTest, which reports it as a
    // failure of the running test.
    try {
        action();
        ADD_FAILURE() << "no error; expected " << message;
    } catch (const WhisperError& error) {
        EXPECT_EQ(error, WhisperError(errorCase, message));
    }
}

} // namespace quillon::testing
