/*
 * Checks the path, text and segment helpers against fixed inputs, and the model lookup against the
 * core library's function of the same name. The tests share no state, and the lookup test builds
 * its own folder tree.
 */
#include "Quillon/Utilities/QuillonHelpers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BrackenCore/ModelUtilities.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Quillon/Utilities/ModelUtilities.hpp"

namespace quillon {
namespace {

TEST(QuillonHelpers, ResolveAbsolutePath)
{
    EXPECT_EQ(resolveAbsolutePath("~/models"), platform::Paths::home().string() + "/models");
    EXPECT_EQ(resolveAbsolutePath("/opt/models"), "/opt/models");
    // A relative path is resolved against the working directory, so the expectation is built from
    // it too.
    EXPECT_EQ(resolveAbsolutePath("models/tiny"), (std::filesystem::current_path() / "models/tiny").string());
}

// Trimming works inwards from both ends until another character stops it, so a leading space
// shields the bracket behind it and `<||>` vanishes whole.
TEST(QuillonHelpers, TrimmingSpecialTokenCharacters)
{
    const struct {
        const char* text;
        const char* expected;
        const char* reason;
    } cases[] = {
        {"<|en|>", "en", "a language token"},
        {"<|startoftranscript|>", "startoftranscript", "any special token"},
        {"<|0.00|>", "0.00", "a timestamp"},
        {"a<|b|>c", "a<|b|>c", "only the ends are trimmed"},
        {"<||>", "", "nothing but the characters"},
        {" <|en|> ", " <|en|> ", "white space is not trimmed"},
        {"", "", "empty"},
    };
    for (const auto& c : cases) EXPECT_EQ(trimmingSpecialTokenCharacters(c.text), c.expected) << c.reason;
}

// A hyphen has to become a space before other punctuation is dropped, or `World-wide` would come
// out as one word. Runs of spaces shrink after that, which leaves `wait - what?` with a single
// space.
TEST(QuillonHelpers, NormalizedTextForLooseComparison)
{
    const struct {
        const char* text;
        const char* expected;
        const char* reason;
    } cases[] = {
        {"Hello, World-wide!", "hello world wide", "case, hyphen and punctuation"},
        {"  It's   a  test. ", "its a test", "apostrophes go, space runs become one, ends trimmed"},
        {"wait - what?", "wait what", "a spaced hyphen leaves one space"},
        {"\u00ABQuoi\u00BB\u2026 \u00C9T\u00C9", "quoi \u00E9t\u00E9", "Unicode punctuation and case"},
        {"line\nbreak\n", "line\nbreak", "inner line breaks stay, outer ones go"},
        {"...", "", "only punctuation"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalized(c.text), c.expected) << c.reason;
}

TEST(QuillonHelpers, ContainsComparesStartTimesOnly)
{
    const std::vector<TranscriptionSegment> segments{{.start = 0.0f, .end = 1.0f, .text = " One"},
                                                     {.start = 1.5f, .end = 2.0f, .text = " Two"}};
    EXPECT_TRUE(contains(segments, {.id = 9, .start = 1.5f, .end = 9.0f, .text = " Other"}));
    // Negative zero equals 0.0 as a number although its bits differ.
    EXPECT_TRUE(contains(segments, {.start = -0.0f}));
    // 1.0 is where the first segment ends, and no segment starts there.
    EXPECT_FALSE(contains(segments, {.start = 1.0f, .text = " One"}));
    EXPECT_FALSE(contains({}, segments.front()));
}

TEST(QuillonHelpers, DetectModelURLIsTheCoreLookup)
{
    const platform::TemporaryDirectory folder("engine-detect-model");
    const auto package = folder / "AudioEncoder.mlpackage" / "Data" / "com.apple.CoreML" / "model.mlmodel";
    std::filesystem::create_directories(package.parent_path());
    std::ofstream(package) << "model";
    std::filesystem::create_directories(folder / "TextDecoder.mlmodelc");
    for (const auto* name : {"AudioEncoder", "TextDecoder", "MelSpectrogram"}) {
        EXPECT_EQ(detectModelURL(folder.path(), name), bracken::ModelUtilities::detectModelURL(folder.path(), name))
            << name;
    }
    // A package resolves to the model file inside it, not to the package folder.
    EXPECT_EQ(detectModelURL(folder.path(), "AudioEncoder"), package);
    // Nothing of this name exists, and the lookup still returns the path of a compiled model, so a
    // returned path is no proof that the model is there.
    EXPECT_EQ(detectModelURL(folder.path(), "MelSpectrogram"), folder / "MelSpectrogram.mlmodelc");
}

} // namespace
} // namespace quillon
