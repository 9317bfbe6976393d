#include "Quillon/Utilities/ConvertedModelRepository.hpp"

#include "BrackenCore/Logging.hpp"
#include "Platform/CoreML/MLModelFolder.hpp"
#include "Platform/CoreML/MLMultiArrayDataType.hpp"
#include "Platform/CoreML/Whisper/WhisperConversionError.hpp"
#include "Platform/CoreML/Whisper/WhisperConverter.hpp"
#include "Platform/CoreML/Whisper/WhisperVariantManifest.hpp"
#include "Platform/Foundation/BoundedJson.hpp"
#include "Platform/Foundation/FileLock.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Hub/HubApi.hpp"
#include "Platform/Hub/HubError.hpp"
#include "Platform/Runtime/RunBlocking.hpp"
#include "Platform/Runtime/Sleep.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>

namespace quillon {
namespace {

// HubProgress counts in these units while the fractions of both steps are folded into one bar.
constexpr std::int64_t progressUnits = 1'000'000;
// How the variant folders keep their weights.
constexpr auto folderWeightType = platform::MLMultiArrayDataType::float16;

// Files the converter cannot do without; the rest of the checkpoint is optional.
const std::vector<std::string>& requiredCheckpointFiles()
{
    static const std::vector<std::string> files{"config.json", "model.safetensors", "tokenizer.json",
                                                "tokenizer_config.json"};
    return files;
}

// The variant named by a path's top folder "openai_whisper-<variant>/...", or nothing.
std::optional<std::string> variantOf(const std::string& path)
{
    const auto folder = path.substr(0, path.find('/'));
    const auto prefix = platform::WhisperConverter::kFolderPrefix;
    if (!folder.starts_with(prefix)) return std::nullopt;
    return folder.substr(prefix.size());
}

// Whether the last character of `file` that is not white space closes an object, as that of a
// whole JSON document does; only the file's tail is read.
bool endsLikeAJsonObject(const std::filesystem::path& file)
{
    constexpr std::streamoff tailBytes = 64;
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    if (size <= 0) return false;
    const auto start = std::max<std::streamoff>(0, size - tailBytes);
    std::string tail(static_cast<std::size_t>(size - start), '\0');
    in.seekg(start);
    if (!in.read(tail.data(), static_cast<std::streamsize>(tail.size()))) return false;
    const auto last = tail.find_last_not_of(" \t\r\n");
    return last != std::string::npos && tail[last] == '}';
}

enum class Listed { sameLength, otherLength, unlisted };

// What the folder's manifest says of the file `path`: unlisted where the manifest has no entry for
// it. Without a readable manifest nothing tells a file whole (weights zeroed at their length, a
// tokenizer with a changed token still parse and load), so the file counts as damaged.
Listed listedLength(const std::filesystem::path& variantFolder, const std::string& path)
{
    try {
        const auto manifest = platform::WhisperVariantManifest::read(variantFolder);
        if (!manifest) return Listed::otherLength;
        if (!manifest->files().contains(path)) return Listed::unlisted;
        const auto wrong = manifest->filesOfOtherLength(variantFolder);
        return std::find(wrong.begin(), wrong.end(), path) == wrong.end() ? Listed::sameLength : Listed::otherLength;
    } catch (const std::exception&) {
        return Listed::otherLength;
    }
}

// The bytes the "weights" table of a model document says its weights.bin holds: the end of the
// tensor that ends last; 0 without a table. Throws what reading the document throws, or
// std::runtime_error for a table that does not describe tensors.
std::uint64_t listedWeightBytes(const std::filesystem::path& document)
{
    const auto json = platform::readJsonFile(document, platform::JsonLimits{
                                                           .maximumBytes = platform::MLModelFolder::maximumDocumentBytes});
    std::uint64_t end = 0;
    for (const auto& entry : json.value("weights", nlohmann::json::array())) {
        const auto type = platform::multiArrayDataTypeFromString(entry.at("dataType").get<std::string>());
        if (!type) throw std::runtime_error(document.string() + ": a weight of an unknown type");
        auto bytes = static_cast<std::uint64_t>(platform::elementSize(*type));
        for (const auto& dimension : entry.at("shape")) bytes *= dimension.get<std::uint64_t>();
        end = std::max(end, entry.at("offset").get<std::uint64_t>() + bytes);
    }
    return end;
}

// Reports one growing fraction of the bar; a step that reports a smaller figure than before
// (a download whose total grew) does not move the bar back. Shared with the steps, which report
// from their own threads, one at a time.
class Bar {
public:
    explicit Bar(platform::HubProgressHandler handler) : handler_(std::move(handler)) {}

    void report(double fraction)
    {
        shown_ = std::max(shown_, std::clamp(fraction, 0.0, 1.0));
        if (handler_) {
            handler_(platform::HubProgress{
                .completedUnitCount = static_cast<std::int64_t>(shown_ * static_cast<double>(progressUnits)),
                .totalUnitCount = progressUnits,
            });
        }
    }

private:
    platform::HubProgressHandler handler_;
    double shown_ = 0;
};

// Whether every file of the variant folder is whole as isWholeFile judges it.
bool isWholeVariantFolder(const std::filesystem::path& folder)
{
    const auto files = platform::WhisperConverter::variantFiles();
    return std::all_of(files.begin(), files.end(),
                       [&](const std::string& file) { return ConvertedModelRepository::isWholeFile(folder, file); });
}

// The bytes of the tokenizer files among the listed `sizes` of a checkpoint's files.
std::uintmax_t tokenizerBytes(const std::map<std::string, std::uint64_t>& sizes)
{
    std::uintmax_t bytes = 0;
    for (const auto name : platform::WhisperConverter::kTokenizerFiles) {
        const auto listed = sizes.find(std::string(name));
        if (listed != sizes.end()) bytes += listed->second;
    }
    return bytes;
}

// Whether a checkpoint file is in `folder` under its own name: what an earlier try fetched.
bool holdsCheckpointFile(const std::filesystem::path& folder)
{
    const auto& files = ConvertedModelRepository::checkpointFiles();
    return std::any_of(files.begin(), files.end(), [&](const std::string& file) {
        std::error_code error;
        return std::filesystem::is_regular_file(folder / file, error);
    });
}

// Removes the checkpoint files in `folder` under their own names, so that they are fetched again;
// partial files stay to be continued. Throws std::filesystem::filesystem_error when one cannot be
// removed.
void removeCheckpointFiles(const std::filesystem::path& folder)
{
    for (const auto& file : ConvertedModelRepository::checkpointFiles()) std::filesystem::remove(folder / file);
}

// Throws HubError fileNotFound for a file the converter cannot do without.
void requireCheckpointFiles(const std::filesystem::path& checkpoint, const std::string& checkpointRepo)
{
    for (const auto& file : requiredCheckpointFiles()) {
        if (!std::filesystem::is_regular_file(checkpoint / file)) {
            throw platform::HubError(platform::HubError::Case::fileNotFound, checkpointRepo + "/" + file);
        }
    }
}

} // namespace

ConvertedModelRepository::ConvertedModelRepository(FreeSpace freeSpace)
    : freeSpace_(freeSpace ? std::move(freeSpace)
                           : [](const std::filesystem::path& folder) { return platform::Paths::freeSpace(folder); })
{
}

const std::vector<std::string>& ConvertedModelRepository::variants()
{
    static const std::vector<std::string> names{"tiny",     "tiny.en", "base",      "base.en",  "small",
                                                "small.en", "medium",  "medium.en", "large-v2", "large-v3"};
    return names;
}

const std::vector<std::string>& ConvertedModelRepository::checkpointFiles()
{
    static const std::vector<std::string> files{
        "config.json",    "model.safetensors",    "generation_config.json", "preprocessor_config.json",
        "tokenizer.json", "tokenizer_config.json"};
    return files;
}

std::vector<std::string> ConvertedModelRepository::files() const
{
    std::vector<std::string> paths;
    for (const auto& variant : variants()) {
        for (const auto& file : platform::WhisperConverter::variantFiles()) {
            paths.push_back(std::string(platform::WhisperConverter::kFolderPrefix) + variant + "/" + file);
        }
    }
    return paths;
}

bool ConvertedModelRepository::isMade(const std::filesystem::path& location, const std::string& path) const
{
    const auto slash = path.find('/');
    if (slash == std::string::npos) return HubRepositoryRecipe::isMade(location, path);
    return isWholeFile(location / path.substr(0, slash), path.substr(slash + 1));
}

bool ConvertedModelRepository::isWholeFile(const std::filesystem::path& variantFolder, const std::string& path)
{
    const auto file = variantFolder / path;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return false;
    const auto listed = listedLength(variantFolder, path);
    if (listed == Listed::otherLength) return false;
    if (file.parent_path().extension() == ".mlmodelc") return isWholeModel(file.parent_path());
    if (file.extension() == ".json") return endsLikeAJsonObject(file);
    return std::filesystem::file_size(file, error) > 0 && !error;
}

bool ConvertedModelRepository::isWholeVariant(const std::filesystem::path& variantFolder)
{
    try {
        const auto manifest = platform::WhisperVariantManifest::read(variantFolder);
        if (!manifest || !manifest->filesOfOtherLength(variantFolder).empty()) return false;
    } catch (const std::exception&) {
        return false;
    }
    return std::all_of(platform::WhisperConverter::kTokenizerFiles.begin(),
                       platform::WhisperConverter::kTokenizerFiles.end(),
                       [&](std::string_view name) { return isWholeFile(variantFolder, std::string(name)); });
}

bool ConvertedModelRepository::isWholeModel(const std::filesystem::path& modelFolder)
{
    const auto document = modelFolder / "model.json";
    if (!endsLikeAJsonObject(document)) return false;
    try {
        const auto listed = listedWeightBytes(document);
        std::error_code error;
        const auto size = std::filesystem::file_size(modelFolder / "weights.bin", error);
        return listed == 0 || (!error && size == listed);
    } catch (const std::exception&) {
        return false; // a document that cannot tell
    }
}

platform::Task<void> ConvertedModelRepository::make(const platform::HubApi& hub, std::vector<std::string> paths,
                                                    std::filesystem::path location,
                                                    platform::HubProgressHandler progress,
                                                    platform::Executor& fileWork) const
{
    std::set<std::string> wanted;
    for (const auto& path : paths) {
        if (const auto variant = variantOf(path)) wanted.insert(*variant);
    }
    const auto bar = std::make_shared<Bar>(std::move(progress));
    bar->report(0);
    double done = 0;
    const double share = wanted.empty() ? 0 : 1.0 / static_cast<double>(wanted.size());
    for (const auto& variant : wanted) {
        Fraction fraction = [bar, done, share](double part) { bar->report(done + share * part); };
        auto making = makeVariant(hub, variant, location, std::move(fraction), fileWork);
        co_await std::move(making);
        done += share;
    }
    bar->report(1);
}

platform::Task<void> ConvertedModelRepository::makeVariant(const platform::HubApi& hub, std::string variant,
                                                           std::filesystem::path location, Fraction progress,
                                                           platform::Executor& fileWork) const
{
    // Another process (a second start, the provisioning tool) may be making the same folder: one at
    // a time, and what the first made is not made again.
    const auto name = std::string(platform::WhisperConverter::kFolderPrefix) + variant;
    auto locking = lockVariant(location, name, fileWork);
    const auto lock = co_await std::move(locking);
    auto checking = [folder = location / name] { return isWholeVariantFolder(folder); };
    if (co_await platform::runBlocking(fileWork, std::move(checking))) {
        progress(1);
        co_return;
    }
    auto making = makeFromCheckpoint(hub, std::move(variant), std::move(location), lock, std::move(progress), fileWork);
    co_await std::move(making);
}

platform::Task<void> ConvertedModelRepository::makeFromCheckpoint(const platform::HubApi& hub, std::string variant,
                                                                  std::filesystem::path location,
                                                                  std::shared_ptr<platform::FileLock> lock,
                                                                  Fraction progress, platform::Executor& fileWork) const
{
    const auto checkpointFolder = hub.localRepoLocation(std::string(checkpointRepoPrefix) + variant);
    auto looking = [checkpointFolder] { return holdsCheckpointFile(checkpointFolder); };
    // What an earlier try left may have been damaged since it was fetched: the hub's copy, once.
    bool fetchAgain = co_await platform::runBlocking(fileWork, std::move(looking));
    while (true) {
        std::optional<std::string> malformed;
        try {
            auto converting = convertCheckpoint(hub, variant, location, lock, progress, fileWork);
            co_await std::move(converting);
        } catch (const platform::WhisperConversionError& error) {
            if (error.errorCase() != platform::WhisperConversionError::Case::malformedCheckpoint) throw;
            malformed = error.what();
        }
        if (!malformed) co_return;
        if (!fetchAgain) throw platform::HubError(platform::HubError::Case::malformedFile, *malformed);
        bracken::Logging::info(*malformed + "; fetching the checkpoint kept on disk again");
        auto removing = [checkpointFolder] { removeCheckpointFiles(checkpointFolder); };
        co_await platform::runBlocking(fileWork, std::move(removing));
        fetchAgain = false;
    }
}

platform::Task<void> ConvertedModelRepository::convertCheckpoint(const platform::HubApi& hub, std::string variant,
                                                                 std::filesystem::path location,
                                                                 std::shared_ptr<platform::FileLock> lock,
                                                                 Fraction progress, platform::Executor& fileWork) const
{
    const auto name = std::string(platform::WhisperConverter::kFolderPrefix) + variant;
    const auto checkpointRepo = std::string(checkpointRepoPrefix) + variant;
    bracken::Logging::info("Fetching checkpoint " + checkpointRepo + " to convert it");
    auto onFetched = [progress](const platform::HubProgress& fetched) {
        progress(downloadShare * fetched.fractionCompleted());
    };
    auto reading = checkpointDimensions(hub, checkpointRepo, fileWork);
    const auto dimensions = co_await std::move(reading);
    // The folder is written while the checkpoint is still on disk: a disk too small for both is
    // told the room for both.
    auto folderBytes = [dimensions](const std::map<std::string, std::uint64_t>& listedSizes) {
        return platform::WhisperConverter{.weightType = folderWeightType}.variantFolderBytes(
            dimensions, tokenizerBytes(listedSizes));
    };
    auto fetching = hub.fetchSnapshot(checkpointRepo, checkpointFiles(), std::move(onFetched),
                                      std::string(platform::HubApi::defaultRevision), fileWork, std::move(folderBytes),
                                      requiredCheckpointFiles());
    const auto checkpoint = co_await std::move(fetching);

    // Holds the lock to its end, which may come a little after a cancellation.
    auto converting = [lock, checkpoint, checkpointRepo, variant, location, name, progress,
                       freeSpace = freeSpace_](std::stop_token stop) {
        requireCheckpointFiles(checkpoint, checkpointRepo);
        progress(downloadShare);
        const platform::WhisperConverter converter{
            .checkpoint = checkpoint,
            .tokenizerFolder = std::nullopt,
            .variant = variant,
            .weightType = folderWeightType,
            .onProgress = [&progress](double fraction) { progress(downloadShare + (1 - downloadShare) * fraction); },
            .stop = stop,
        };
        const auto bytes = converter.variantFolderBytes();
        requireSpace(location, bytes, freeSpace);
        bracken::Logging::info("Converting " + checkpointRepo + " into " + (location / name).string());
        try {
            converter.convert(location);
        } catch (const platform::WhisperConversionError& error) {
            if (error.errorCase() == platform::WhisperConversionError::Case::noRoomForFiles) {
                throw platform::HubError(platform::HubError::Case::noRoomForFiles, error.what());
            }
            if (error.errorCase() != platform::WhisperConversionError::Case::notEnoughSpace) throw;
            // What was written is gone again: the whole folder is what to make room for.
            throw platform::HubError(platform::HubError::Case::notEnoughSpace, error.what(),
                                     platform::HubApi::spaceToFree(bytes, freeSpace(location)));
        }

        std::error_code ignored;
        std::filesystem::remove_all(checkpoint, ignored);
        progress(1);
    };
    co_await platform::runBlocking(fileWork, std::move(converting));
}

platform::Task<std::shared_ptr<platform::FileLock>>
ConvertedModelRepository::lockVariant(std::filesystem::path location, std::string name, platform::Executor& fileWork)
{
    const auto trying = [location, name] {
        const auto lockFile = platform::WhisperConverter::lockFile(location, name);
        try {
            platform::Paths::createPrivateDirectories(location);
            auto lock = platform::FileLock::tryTake(lockFile);
            return lock ? std::make_shared<platform::FileLock>(std::move(*lock)) : nullptr;
        } catch (const std::system_error& error) {
            if (auto outOfFiles = platform::HubError::ofFilesRefused(lockFile, error)) throw std::move(*outOfFiles);
            throw;
        }
    };
    for (bool told = false;; told = true) {
        auto taking = platform::runBlocking(fileWork, trying);
        if (auto lock = co_await std::move(taking)) co_return lock;
        if (!told) bracken::Logging::info("Another process is installing " + name + "; waiting for it");
        co_await platform::sleepFor(platform::FileLock::retryInterval);
    }
}

void ConvertedModelRepository::requireSpace(const std::filesystem::path& location, std::uintmax_t bytes,
                                            const FreeSpace& freeSpace)
{
    const auto available = freeSpace(location);
    if (available && *available < bytes + platform::Paths::reservedFreeBytes) {
        throw platform::HubError(platform::HubError::Case::notEnoughSpace,
                                 location.string() + ": " + std::to_string(bytes) +
                                     " bytes of the model to write must leave " +
                                     std::to_string(platform::Paths::reservedFreeBytes) + " of " +
                                     std::to_string(*available) + " bytes free",
                                 platform::HubApi::spaceToFree(bytes, available));
    }
}

platform::Task<platform::WhisperDimensions> ConvertedModelRepository::checkpointDimensions(const platform::HubApi& hub,
                                                                                           std::string checkpointRepo,
                                                                                           platform::Executor& fileWork)
{
    // A configuration under its own name is the hub's, whole.
    auto reading = [file = hub.localRepoLocation(checkpointRepo) / "config.json"] {
        std::error_code error;
        return std::filesystem::is_regular_file(file, error)
                   ? std::optional(platform::WhisperConverter::readDimensions(file))
                   : std::nullopt;
    };
    if (auto local = co_await platform::runBlocking(fileWork, std::move(reading))) co_return *local;
    auto fetching = hub.fetchFileText(checkpointRepo, "config.json", std::string(platform::HubApi::defaultRevision),
                                      platform::WhisperConverter::kMaximumConfigurationBytes);
    co_return platform::WhisperConverter::dimensionsOf(co_await std::move(fetching));
}

} // namespace quillon
