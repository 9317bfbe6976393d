#include "TarnwellInference/WhisperModelFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/ScopedUmask.hpp"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void writeFile(const fs::path& path, std::size_t size)
{
    writeText(path, std::string(size, 'x'));
}

void addCompiled(const fs::path& folder, const std::string& name)
{
    writeText(folder / (name + ".mlmodelc") / "model.json", "{}");
}

void addPackaged(const fs::path& folder, const std::string& name)
{
    writeFile(folder / (name + ".mlpackage") / "Data" / "com.apple.CoreML" / "model.mlmodel", 10);
}

TEST(WhisperModelFolder, LaysOutTheVariantFolderUnderApplicationSupport)
{
    EXPECT_EQ(WhisperModelFolder::defaultModelRepo(), "bracken/quillon-coreml");
    EXPECT_EQ(WhisperModelFolder::downloadBase("/data"), fs::path("/data/Tarnwell/huggingface"));
    EXPECT_EQ(WhisperModelFolder::variantFolder("small", "/data"),
              fs::path("/data/Tarnwell/huggingface/models/bracken/quillon-coreml/openai_whisper-small"));
}

TEST(WhisperModelFolder, CompleteOnlyWithAllThreeRequiredModels)
{
    const platform::TemporaryDirectory directory("whisper-folder");
    const auto folder = directory / "openai_whisper-small";

    EXPECT_FALSE(WhisperModelFolder::isComplete(folder)) << "missing folder";
    addCompiled(folder, "AudioEncoder");
    EXPECT_FALSE(WhisperModelFolder::isComplete(folder)) << "encoder only";
    addPackaged(folder, "TextDecoder");
    EXPECT_FALSE(WhisperModelFolder::isComplete(folder)) << "no mel model: a load would fail";
    addCompiled(folder, "MelSpectrogram");
    EXPECT_TRUE(WhisperModelFolder::isComplete(folder)) << "packaged decoder counts, prefill is optional";

    writeFile(folder / "AudioEncoder.mlmodelc" / "weights.bin", 0);
    EXPECT_FALSE(WhisperModelFolder::isComplete(folder)) << "an empty file, as a power cut may leave";
    writeFile(folder / "AudioEncoder.mlmodelc" / "weights.bin", 10);
    writeFile(folder / "TextDecoder.mlpackage" / "Data" / "com.apple.CoreML" / "model.mlmodel", 0);
    EXPECT_FALSE(WhisperModelFolder::isComplete(folder)) << "an empty packaged model";
    writeFile(folder / "TextDecoder.mlpackage" / "Data" / "com.apple.CoreML" / "model.mlmodel", 10);
    fs::remove(folder / "MelSpectrogram.mlmodelc" / "model.json");
    writeFile(folder / "MelSpectrogram.mlmodelc" / "other.bin", 10);
    EXPECT_FALSE(WhisperModelFolder::isComplete(folder)) << "a compiled model without its document";

    writeFile(directory / "plain-file", 3);
    EXPECT_FALSE(WhisperModelFolder::isComplete(directory / "plain-file"));
}

TEST(WhisperModelFolder, ACompiledModelCountsOnlyWithItsWholeDocumentAndWeights)
{
    const platform::TemporaryDirectory directory("whisper-torn");
    const auto folder = directory / "openai_whisper-small";
    addCompiled(folder, "MelSpectrogram");
    addCompiled(folder, "TextDecoder");
    const std::string document =
        R"({"weights": [{"name": "w", "dataType": "float16", "shape": [2, 3], "offset": 4}]})";
    struct Case {
        std::string document;
        std::size_t weightBytes;
        bool complete;
        const char* why;
    };
    // What a power cut leaves of files renamed before they reached the disk, beside the whole model.
    const Case cases[] = {
        {document, 16, true, "weights as long as the table lists: 4 + 2 * 3 * 2 bytes"},
        {document, 14, false, "weights cut short"},
        {document.substr(0, document.size() / 2), 16, false, "a document cut in half"},
        {std::string(document.size(), '\0'), 16, false, "a document of its full size holding zeros"},
    };
    for (const auto& c : cases) {
        writeText(folder / "AudioEncoder.mlmodelc" / "model.json", c.document);
        writeFile(folder / "AudioEncoder.mlmodelc" / "weights.bin", c.weightBytes);
        EXPECT_EQ(WhisperModelFolder::isComplete(folder), c.complete) << c.why;
    }
}

TEST(WhisperModelFolder, SizeCountsVisibleFilesAtAnyDepth)
{
    const platform::TemporaryDirectory directory("whisper-size");
    const auto folder = directory / "variant";
    writeFile(folder / "config.json", 100);
    writeFile(folder / "AudioEncoder.mlmodelc" / "weights" / "weight.bin", 4000);
    writeFile(folder / ".cache" / "partial.incomplete", 999);
    writeFile(folder / ".DS_Store", 7);
    fs::create_symlink(folder / "config.json", folder / "link.json");

    EXPECT_EQ(WhisperModelFolder::directorySizeBytes(folder), 4100);
    EXPECT_EQ(WhisperModelFolder::directorySizeBytes(directory / "missing"), 0);
}

TEST(WhisperModelFolder, DownloadBaseIsCreatedPrivateAndTaggedAsCache)
{
    const testsupport::ScopedUmask usual(022);
    const platform::TemporaryDirectory directory("whisper-base");
    const auto base = WhisperModelFolder::downloadBase(directory.path());
    WhisperModelFolder::prepareDownloadBase(base);
    WhisperModelFolder::prepareDownloadBase(base);
    std::ifstream tag(base / "CACHEDIR.TAG");
    std::string firstLine;
    std::getline(tag, firstLine);
    EXPECT_EQ(firstLine, "Signature: 8a477f597d28d172789f06886806bc55");
    // The model tool may make the data folder before the application: owner-only all the same.
    const auto modeOf = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    EXPECT_EQ(modeOf(base), platform::Paths::privateFolderPermissions);
    EXPECT_EQ(modeOf(base.parent_path()), platform::Paths::privateFolderPermissions);

    writeFile(directory / "blocker", 1);
    WhisperModelFolder::prepareDownloadBase(directory / "blocker" / "base"); // ignored, no throw
}

} // namespace
} // namespace tarnwell
