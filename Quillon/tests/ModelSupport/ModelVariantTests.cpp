/*
 * Checks the model variant table and the helpers that work from it: naming a variant and its
 * tokenizer repository, detecting a variant from a model's dimensions, and reducing a repository
 * listing to ordered model folders. Detection looks at the vocabulary size first and uses the
 * encoder width just for two of the sizes. The order of the variant list matters beyond its own
 * test, because folder sorting follows it.
 */
#include "Quillon/Core/Models/ModelVariant.hpp"
#include "Quillon/Utilities/ModelUtilities.hpp"
#include "Quillon/tests/Support/EngineLogCapture.hpp"

#include <gtest/gtest.h>

namespace {

using quillon::ModelVariant;
namespace ModelUtilities = quillon::ModelUtilities;

TEST(ModelVariant, DescriptionsLanguagesAndTokenizerRepositories)
{
    struct Row {
        ModelVariant variant;
        const char* description;
        bool multilingual;
    };
    const std::vector<Row> rows{
        {ModelVariant::tiny, "tiny", true},        {ModelVariant::tinyEn, "tiny.en", false},
        {ModelVariant::base, "base", true},        {ModelVariant::baseEn, "base.en", false},
        {ModelVariant::small, "small", true},      {ModelVariant::smallEn, "small.en", false},
        {ModelVariant::medium, "medium", true},    {ModelVariant::mediumEn, "medium.en", false},
        {ModelVariant::large, "large", true},      {ModelVariant::largev2, "large-v2", true},
        {ModelVariant::largev3, "large-v3", true},
    };
    // Fatal, because the loop indexes both tables with the same counter. It also makes a newly
    // added variant fail here until it gets a row.
    ASSERT_EQ(rows.size(), quillon::allModelVariants.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(quillon::allModelVariants[i], rows[i].variant);
        EXPECT_EQ(quillon::to_string(rows[i].variant), rows[i].description);
        EXPECT_EQ(quillon::isMultilingual(rows[i].variant), rows[i].multilingual) << rows[i].description;
        // The repository name is built from the description, so "tiny.en" gives
        // "openai/whisper-tiny.en".
        EXPECT_EQ(ModelUtilities::tokenizerNameForVariant(rows[i].variant),
                  std::string("openai/whisper-") + rows[i].description);
    }
}

TEST(ModelVariant, DetectedFromVocabularySizeAndEncoderWidth)
{
    struct Row {
        int encoderWidth;
        ModelVariant multilingual;
        ModelVariant english;
    };
    // Widths 384, 512, 768, 1024 and 1280 name a size; others, including zero and negative values,
    // give base. Width 1280 with the English vocabulary also gives base.en, as there is no English
    // large variant.
    const std::vector<Row> rows{
        {384, ModelVariant::tiny, ModelVariant::tinyEn},  {512, ModelVariant::base, ModelVariant::baseEn},
        {640, ModelVariant::base, ModelVariant::baseEn},  {768, ModelVariant::small, ModelVariant::smallEn},
        {896, ModelVariant::base, ModelVariant::baseEn},  {1024, ModelVariant::medium, ModelVariant::mediumEn},
        {1152, ModelVariant::base, ModelVariant::baseEn}, {1280, ModelVariant::largev2, ModelVariant::baseEn},
        {700, ModelVariant::base, ModelVariant::baseEn},  {256, ModelVariant::base, ModelVariant::baseEn},
        {0, ModelVariant::base, ModelVariant::baseEn},    {-1, ModelVariant::base, ModelVariant::baseEn},
    };
    const quillon::testing::EngineLogCapture log;
    for (const auto& row : rows) {
        // Vocabulary 51865 selects the multilingual column and 51864 the English one. With 51866
        // the answer is large-v3 at every width in the table, even 384.
        EXPECT_EQ(ModelUtilities::detectVariant(51865, row.encoderWidth), row.multilingual) << row.encoderWidth;
        EXPECT_EQ(ModelUtilities::detectVariant(51864, row.encoderWidth), row.english) << row.encoderWidth;
        EXPECT_EQ(ModelUtilities::detectVariant(51866, row.encoderWidth), ModelVariant::largev3) << row.encoderWidth;
    }
    EXPECT_TRUE(log.lines().empty()) << "unknown widths are not logged";
}

TEST(ModelVariant, UnknownVocabularySizeLogsAndFallsBackToBase)
{
    const quillon::testing::EngineLogCapture log;
    EXPECT_EQ(ModelUtilities::detectVariant(50000, 512), ModelVariant::base);
    // One above the largest recognized size, so sizes are matched exactly and not as a range. The
    // width 1280 does not rescue the lookup: the result is base, not a large variant.
    EXPECT_EQ(ModelUtilities::detectVariant(51867, 1280), ModelVariant::base);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Unrecognized vocabulary size: 50000, defaulting to base variant",
                               "Unrecognized vocabulary size: 51867, defaulting to base variant",
                           }));
}

TEST(ModelVariant, ModelVariantsOfTheFixtureConfigurations)
{
    // The tiny and base checkpoints: vocabulary 51865, widths 384 and 512.
    EXPECT_EQ(ModelUtilities::detectVariant(51865, 384), ModelVariant::tiny);
    EXPECT_EQ(ModelUtilities::detectVariant(51865, 512), ModelVariant::base);
}

TEST(ModelUtilities, FormatModelFilesKeepsModelFoldersInVariantOrder)
{
    // Paths are cut down to their first folder, and "config.json" is dropped because it names no
    // model. The input has small.en ahead of base, so the expected order can come from sorting
    // alone.
    EXPECT_EQ(ModelUtilities::formatModelFiles({
                  "config.json",
                  "openai_whisper-small.en/AudioEncoder.mlmodelc/weights.bin",
                  "openai_whisper-base/TextDecoder.mlmodelc/model.json",
                  "openai_whisper-small/MelSpectrogram.mlmodelc/model.json",
                  "distil-whisper_distil-large-v3/config.json",
              }),
              (std::vector<std::string>{"openai_whisper-base", "openai_whisper-small", "openai_whisper-small.en",
                                        "distil-whisper_distil-large-v3"}));

    // The two tiny files collapse into one entry, and "openai_whisper-medium" counts although it
    // has no slash. "openai_whisper-tinyish" is dropped: a variant name may be followed by a
    // suffix such as "_turbo", but not by more letters. The two large-v3 folders swap places
    // relative to the input, with '-' sorting ahead of '_'.
    EXPECT_EQ(ModelUtilities::formatModelFiles({
                  "openai_whisper-large-v3_turbo/a",
                  "openai_whisper-large-v2/a",
                  "openai_whisper-tiny.en/a",
                  "openai_whisper-tiny/a",
                  "openai_whisper-tiny/b",
                  "openai_whisper-medium",
                  "README.md",
                  "openai_whisper-large-v3-v20240930_626MB/a",
                  "openai_whisper-tinyish/a",
              }),
              (std::vector<std::string>{"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-medium",
                                        "openai_whisper-large-v2", "openai_whisper-large-v3-v20240930_626MB",
                                        "openai_whisper-large-v3_turbo"}));
    // An empty listing gives an empty result rather than an error.
    EXPECT_TRUE(ModelUtilities::formatModelFiles({}).empty());
}

} // namespace
