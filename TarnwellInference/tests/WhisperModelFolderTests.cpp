/*
 * Builds small model folders in temporary directories and checks how they are judged missing,
 * damaged or complete, how they are sized and what a clean-up removes. The helpers write models,
 * tokenizer and manifest, and their order matters: the manifest is measured from the tokenizer
 * files, so these must be there first. The tests of the verdict change one thing at a time, so
 * that a changed answer has one cause. isComplete lets a tokenizer changed at equal length
 * through, and removeDamagedFiles finds it by its digest. The other tests cover paths, folder
 * modes and the lock that guards a running installation.
 */
#include "TarnwellInference/WhisperModelFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "Platform/CoreML/Whisper/WhisperConverter.hpp"
#include "Platform/CoreML/Whisper/WhisperVariantManifest.hpp"
#include "Platform/Foundation/FileLock.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/FixtureTokenizer.hpp"
#include "TestSupport/ScopedUmask.hpp"
#include "TestSupport/TestFiles.hpp"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

// The parent folders come first because an output stream creates only the file itself. The stream
// is a temporary, so the text is flushed and the file closed before the caller looks at it. An
// existing file is replaced, which lets a test damage a file and restore it.
void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A size of 0 leaves an existing but empty file, which the tests use as damage.
void writeFile(const fs::path& path, std::size_t size)
{
    writeText(path, std::string(size, 'x'));
}

void addCompiled(const fs::path& folder, const std::string& name)
{
    writeText(folder / (name + ".mlmodelc") / "model.json", "{}");
}

// Copies real fixture files instead of writing placeholders, because a tokenizer or configuration
// holding just "{}" makes the folder damaged.
void addTokenizer(const fs::path& folder)
{
    for (const auto name : platform::WhisperConverter::kTokenizerFiles) {
        fs::copy_file(testsupport::fixtureTokenizerFolder() / name, folder / name,
                      fs::copy_options::overwrite_existing);
    }
}

// A manifest of the tokenizer files, as the converter records them beside the models.
void addManifest(const fs::path& folder)
{
    // Just the two tokenizer files are listed, so a test can rewrite a model's files afterwards
    // without contradicting the manifest. A verdict on a model then comes from the model's own
    // files.
    platform::WhisperVariantManifest::measure(folder, {"tokenizer.json", "tokenizer_config.json"}).write(folder);
}

// The packaged form nests its model file two folders deep, so an empty file there is found only by
// a check that descends into the package.
void addPackaged(const fs::path& folder, const std::string& name)
{
    writeFile(folder / (name + ".mlpackage") / "Data" / "com.apple.CoreML" / "model.mlmodel", 10);
}

// The variant's path is the data root, the download base, "models", the repository name with its
// slash as a folder boundary, and the model name behind the prefix "openai_whisper-".
TEST(WhisperModelFolder, LaysOutTheVariantFolderUnderApplicationSupport)
{
    EXPECT_EQ(WhisperModelFolder::defaultModelRepo(), "bracken/quillon-coreml");
    EXPECT_EQ(WhisperModelFolder::downloadBase("/data"), fs::path("/data/Tarnwell/huggingface"));
    EXPECT_EQ(WhisperModelFolder::variantFolder("small", "/data"),
              fs::path("/data/Tarnwell/huggingface/models/bracken/quillon-coreml/openai_whisper-small"));
}

// The folder grows by one part per step and nothing is taken away until it is complete, so each
// refusal up to there is due to the parts still to come.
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
    EXPECT_FALSE(WhisperModelFolder::isComplete(folder)) << "no tokenizer: a load would fail";
    addTokenizer(folder);
    EXPECT_FALSE(WhisperModelFolder::isComplete(folder)) << "no manifest: nothing tells the files whole";
    addManifest(folder);
    EXPECT_TRUE(WhisperModelFolder::isComplete(folder)) << "packaged decoder counts, prefill is optional";

    // Neither the manifest nor the document "{}" mentions this weights.bin, so its being empty is
    // the sole reason for the refusal.
    writeFile(folder / "AudioEncoder.mlmodelc" / "weights.bin", 0);
    EXPECT_FALSE(WhisperModelFolder::isComplete(folder)) << "an empty file, as a power cut may leave";
    // Mends the weights before the decoder is emptied, so that the next refusal cannot come from
    // the earlier damage.
    writeFile(folder / "AudioEncoder.mlmodelc" / "weights.bin", 10);
    writeFile(folder / "TextDecoder.mlpackage" / "Data" / "com.apple.CoreML" / "model.mlmodel", 0);
    EXPECT_FALSE(WhisperModelFolder::isComplete(folder)) << "an empty packaged model";
    writeFile(folder / "TextDecoder.mlpackage" / "Data" / "com.apple.CoreML" / "model.mlmodel", 10);
    fs::remove(folder / "MelSpectrogram.mlmodelc" / "model.json");
    // Keeps the compiled model's folder filled, so the refusal comes from the absent model.json
    // and not from an empty folder.
    writeFile(folder / "MelSpectrogram.mlmodelc" / "other.bin", 10);
    EXPECT_FALSE(WhisperModelFolder::isComplete(folder)) << "a compiled model without its document";

    writeFile(directory / "plain-file", 3);
    EXPECT_FALSE(WhisperModelFolder::isComplete(directory / "plain-file"));
}

// The encoder is left out of the set-up and written by each case, while the other two models stay
// whole, so the verdict turns on the encoder's document and weights. The document describes six
// float16 values after 4 bytes, so 14 bytes lack exactly the last value.
TEST(WhisperModelFolder, ACompiledModelCountsOnlyWithItsWholeDocumentAndWeights)
{
    const platform::TemporaryDirectory directory("whisper-torn");
    const auto folder = directory / "openai_whisper-small";
    addCompiled(folder, "MelSpectrogram");
    addCompiled(folder, "TextDecoder");
    addTokenizer(folder);
    addManifest(folder);
    const std::string document =
        R"({"weights": [{"name": "w", "dataType": "float16", "shape": [2, 3], "offset": 4}]})";
    // One state of the encoder: the content of its model.json, the length of its weights.bin and
    // the verdict expected for the pair.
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

// Each file the load reads must be whole: every file the manifest lists of its length, the
// tokenizer files there and whole. A folder without a manifest, as an earlier version made them or
// as a lost manifest leaves one, cannot be told whole at all.
TEST(WhisperModelFolder, EveryFileTheLoadReadsIsWholeOrTheFolderIsDamaged)
{
    const platform::TemporaryDirectory directory("whisper-damage");
    // The returned function holds its own copy of the text, since it is called long after the
    // parameter is gone.
    const auto replaceWith = [](std::string text) {
        return [text](const fs::path& file) { testsupport::writeFile(file, text); };
    };
    // Halving changes the length, which is what the manifest is compared against, and leaves JSON
    // that breaks off in the middle.
    const auto cutInHalf = [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); };
    const auto remove = [](const fs::path& file) { fs::remove(file); };
    struct Case {
        const char* file;
        std::function<void(const fs::path&)> damage;
        const char* why;
    };
    const Case cases[] = {
        {"tokenizer.json", cutInHalf, "a tokenizer cut short"},
        {"tokenizer.json", replaceWith("{}"), "a tokenizer replaced by an empty object, which still parses"},
        {"tokenizer_config.json", remove, "no tokenizer configuration"},
        {"tokenizer_config.json", replaceWith("{}"), "a configuration naming no tokenizer"},
        {"manifest.json", remove, "no manifest: an earlier version's folder, or one whose manifest was lost"},
        {"manifest.json", cutInHalf, "a manifest cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto folder = directory / "openai_whisper-small";
        // Starts each case from nothing, so the damage of the case before cannot carry over.
        fs::remove_all(folder);
        for (const auto* model : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) addCompiled(folder, model);
        addTokenizer(folder);
        addManifest(folder);
        // Without this starting point a set-up that was never complete would pass the checks below
        // for the wrong reason.
        ASSERT_EQ(WhisperModelFolder::state(folder), WhisperModelFolder::State::complete);

        c.damage(folder / c.file);
        EXPECT_FALSE(WhisperModelFolder::isComplete(folder));
        EXPECT_EQ(WhisperModelFolder::state(folder), WhisperModelFolder::State::damaged);
    }
    // A folder that is absent and one that holds nothing are both missing, not damaged: there are
    // no files in them that could be broken.
    EXPECT_EQ(WhisperModelFolder::state(directory / "missing"), WhisperModelFolder::State::missing);
    fs::create_directories(directory / "empty");
    EXPECT_EQ(WhisperModelFolder::state(directory / "empty"), WhisperModelFolder::State::missing);
}

TEST(WhisperModelFolder, AFileOfItsOwnLengthButOtherBytesIsFoundByItsDigestAndRemoved)
{
    const platform::TemporaryDirectory directory("whisper-digest");
    const auto folder = directory / "openai_whisper-small";
    for (const auto* model : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) addCompiled(folder, model);
    addTokenizer(folder);
    // True does not mean that something was removed: without a manifest the folder cannot be
    // vouched for, so the answer is true although every file stays.
    EXPECT_TRUE(WhisperModelFolder::removeDamagedFiles(folder)) << "no manifest to hold the files to";
    EXPECT_TRUE(fs::exists(folder / "tokenizer.json")) << "nothing is removed that is not known damaged";
    addManifest(folder);
    EXPECT_FALSE(WhisperModelFolder::removeDamagedFiles(folder)) << "a whole folder loses nothing";

    auto tokenizer = testsupport::readFile(folder / "tokenizer.json");
    // Flips a single bit in the middle byte, so the length still matches the manifest and only the
    // digest differs.
    tokenizer[tokenizer.size() / 2] ^= 0x20;
    testsupport::writeFile(folder / "tokenizer.json", tokenizer);
    EXPECT_TRUE(WhisperModelFolder::isComplete(folder)) << "the start-up check reads lengths only";

    EXPECT_TRUE(WhisperModelFolder::removeDamagedFiles(folder));
    EXPECT_FALSE(fs::exists(folder / "tokenizer.json"));
    EXPECT_TRUE(fs::exists(folder / "tokenizer_config.json"));
    // The other files are still there, so the folder is damaged and not missing.
    EXPECT_EQ(WhisperModelFolder::state(folder), WhisperModelFolder::State::damaged);

}

// The expected 4100 is 100 for config.json plus 4000 for the nested weights. The 999 bytes inside
// a hidden folder and the 7 of a hidden file are left out, and the link does not count its
// target's 100 a second time.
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
    // Under this mask a plainly created folder would be readable by others (0777 becomes 0755), so
    // the private mode checked below has to be set by the code itself.
    const testsupport::ScopedUmask usual(022);
    const platform::TemporaryDirectory directory("whisper-base");
    const auto base = WhisperModelFolder::downloadBase(directory.path());
    WhisperModelFolder::prepareDownloadBase(base);
    // The second call meets an existing folder and tag and must leave both as they are.
    WhisperModelFolder::prepareDownloadBase(base);
    std::ifstream tag(base / "CACHEDIR.TAG");
    std::string firstLine;
    std::getline(tag, firstLine);
    EXPECT_EQ(firstLine, "Signature: 8a477f597d28d172789f06886806bc55");
    // The model tool may make the data folder before the application: owner-only all the same.
    const auto modeOf = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    EXPECT_EQ(modeOf(base), platform::Paths::privateFolderPermissions);
    EXPECT_EQ(modeOf(base.parent_path()), platform::Paths::privateFolderPermissions);

    // A regular file where a parent folder is needed makes creating the base fail.
    writeFile(directory / "blocker", 1);
    WhisperModelFolder::prepareDownloadBase(directory / "blocker" / "base"); // ignored, no throw
}

// The folders a running installation builds in are its own: the start's clean-up passes over a
// model whose lock is held and removes what killed conversions left of the others.
TEST(WhisperModelFolder, TheCleanUpPassesOverAModelWhoseLockIsHeld)
{
    const platform::TemporaryDirectory dataRoot("leftovers");
    const auto small = WhisperModelFolder::variantFolder("small", dataRoot.path());
    const auto tiny = WhisperModelFolder::variantFolder("tiny", dataRoot.path());
    const auto root = small.parent_path();
    const auto building = platform::WhisperConverter::buildingFolder(root, small.filename().string());
    const auto aside = platform::WhisperConverter::asideFolder(root, tiny.filename().string());
    writeFile(building / "tokenizer.json", 10);
    writeFile(aside / "tokenizer.json", 10);
    {
        // The lock lasts as long as this object, so the inner braces set how long the installation
        // appears to run. It must be taken before the clean-up, which would otherwise remove the
        // building folder.
        const auto installing =
            platform::FileLock::tryTake(platform::WhisperConverter::lockFile(root, small.filename().string()));
        ASSERT_TRUE(installing);
        WhisperModelFolder::removeConversionLeftovers(dataRoot.path());
        EXPECT_TRUE(fs::exists(building / "tokenizer.json")) << "removed under a running installation";
        EXPECT_FALSE(fs::exists(aside)) << "another model's leftover stays";
    }
    // Leaving the braces has released the lock, so the same call now removes what it spared
    // before.
    WhisperModelFolder::removeConversionLeftovers(dataRoot.path());
    EXPECT_FALSE(fs::exists(building)) << "once nobody installs the model, its leftover goes";
}

} // namespace
} // namespace tarnwell
