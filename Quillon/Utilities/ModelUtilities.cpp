/*
 * Picks a Whisper variant from two model dimensions, names the repository of its tokenizer, lists
 * model folders in order, and obtains a tokenizer from disk or from the hub. allModelVariants
 * drives both the folder filter and the sort order. Tokenizer loading runs in stages: gather the
 * folders, take the first that holds a tokenizer file, try to load it, and turn to the hub if that
 * gives nothing. A std::exception while loading the local file is logged and becomes an empty
 * result, while one from the hub stage propagates.
 */
#include "Quillon/Utilities/ModelUtilities.hpp"

#include "BrackenCore/Logging.hpp"
#include "BrackenCore/ModelUtilities.hpp"
#include "Platform/Hub/HubApi.hpp"
#include "Platform/Hub/ModelConfigurationReader.hpp"
#include "Platform/Tokenizers/AutoTokenizer.hpp"
#include "Quillon/Core/Text/WhisperTokenizerWrapper.hpp"
#include "Quillon/Utilities/Constants.hpp"

#include <algorithm>
#include <set>
#include <system_error>

namespace quillon::ModelUtilities {
namespace {

// Called for the vocabulary size 51865. A width with no case of its own gives base without a log
// entry: 1024 gives medium, 512 gives base.
ModelVariant multilingualVariant(int encoderDim)
{
    switch (encoderDim) {
    case 384:
        return ModelVariant::tiny;
    case 768:
        return ModelVariant::small;
    case 1024:
        return ModelVariant::medium;
    case 1280:
        return ModelVariant::largev2;
    default:
        return ModelVariant::base;
    }
}

ModelVariant englishVariant(int encoderDim)
{
    switch (encoderDim) {
    case 384:
        return ModelVariant::tinyEn;
    case 768:
        return ModelVariant::smallEn;
    case 1024:
        return ModelVariant::mediumEn;
    default:
        return ModelVariant::baseEn;
    }
}

// The position in the variant list of the first variant whose description the name holds.
std::size_t variantRank(const std::string& name)
{
    // List order settles a name that holds several descriptions: the earlier variant wins. A name
    // that holds none gets the list's size, one above the last valid rank, and so sorts behind the
    // matches.
    for (std::size_t i = 0; i < allModelVariants.size(); ++i) {
        if (name.find(to_string(allModelVariants[i])) != std::string::npos) {
            return i;
        }
    }
    return allModelVariants.size();
}

std::optional<std::filesystem::path> firstFolderWithTokenizer(const std::vector<std::filesystem::path>& searchPaths)
{
    for (const auto& folder : searchPaths) {
        const auto file = folder / "tokenizer.json";
        std::error_code error;
        // The error_code overload makes a path that cannot be checked count as not found instead
        // of throwing, so the search goes on to the next folder.
        const bool found = std::filesystem::exists(file, error);
        bracken::Logging::debug("Checking for local tokenizer at " + file.string() + " - " +
                                (found ? "found" : "not found"));
        if (found) {
            return folder;
        }
    }
    return std::nullopt;
}

// The local tokenizer, or nothing (with the reason logged) when the folder cannot give one.
std::shared_ptr<const WhisperTokenizer> localTokenizer(const std::filesystem::path& folder)
{
    bracken::Logging::debug("Found local tokenizer at " + folder.string());
    try {
        const platform::ModelConfigurationReader reader(folder);
        const auto config = reader.tokenizerConfig();
        if (!config) {
            bracken::Logging::debug("Tokenizer configuration not found in local config");
            return nullptr;
        }
        std::shared_ptr<const platform::Tokenizer> tokenizer =
            platform::AutoTokenizer::from(*config, reader.tokenizerData(), true);
        bracken::Logging::debug("Loading tokenizer from " + folder.string());
        return std::make_shared<WhisperTokenizerWrapper>(std::move(tokenizer), folder);
    } catch (const std::exception& error) {
        bracken::Logging::debug(std::string("Error loading local tokenizer: ") + error.what());
        return nullptr;
    }
}

} // namespace

ModelVariant detectVariant(int logitsDim, int encoderDim)
{
    // The vocabulary size decides first, and the encoder width matters only for 51865 and 51864.
    // For example, 51864 with 384 gives tinyEn, while 51866 gives largev3 whatever the width.
    switch (logitsDim) {
    case 51866:
        return ModelVariant::largev3;
    case 51865:
        return multilingualVariant(encoderDim);
    case 51864:
        return englishVariant(encoderDim);
    default:
        bracken::Logging::error("Unrecognized vocabulary size: " + std::to_string(logitsDim) +
                                ", defaulting to base variant");
        return ModelVariant::base;
    }
}

std::string tokenizerNameForVariant(ModelVariant variant)
{
    return "openai/whisper-" + to_string(variant);
}

std::vector<std::string> formatModelFiles(const std::vector<std::string>& modelFiles)
{
    std::vector<std::string> patterns;
    for (const auto variant : allModelVariants) {
        const auto description = to_string(variant);
        // Descriptions with "large" match anywhere in the folder name, so suffixed folders count
        // too. The others must stand right before the slash: a description of "tiny" matches
        // "x-tiny/" but not "x-tiny-y/".
        patterns.push_back(description.find("large") != std::string::npos ? description : description + "/");
    }

    std::vector<std::string> folders;
    std::set<std::string> seen;
    for (const auto& file : modelFiles) {
        // Only the part before the first slash counts: "a/b/c.bin" gives "a/". Without a slash,
        // find returns npos and substr keeps the whole path. Patterns that end in a slash need the
        // one added here.
        const auto folder = file.substr(0, file.find('/')) + "/";
        const bool isModel = std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
            return folder.find(pattern) != std::string::npos;
        });
        // insert reports true only for a folder not met before, so many files of one folder yield
        // one entry. The slash served the matching and is cut off here.
        if (isModel && seen.insert(folder).second) {
            folders.push_back(folder.substr(0, folder.size() - 1));
        }
    }
    // Equal ranks fall back to comparing names, and the names are already unique, so the result
    // does not depend on the order of the input.
    std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        const auto rankA = variantRank(a);
        const auto rankB = variantRank(b);
        return rankA != rankB ? rankA < rankB : a < b;
    });
    return folders;
}

ModelSupport modelSupport(std::string_view deviceIdentifier, const std::optional<ModelSupportConfig>& config)
{
    return (config ? *config : Constants::fallbackModelSupportConfig()).modelSupport(deviceIdentifier);
}

std::shared_ptr<const WhisperTokenizer> loadTokenizer(ModelVariant variant,
                                                      const std::optional<std::filesystem::path>& tokenizerFolder,
                                                      const std::vector<std::filesystem::path>& additionalSearchPaths,
                                                      bool useBackgroundSession)
{
    const auto repoName = tokenizerNameForVariant(variant);
    const platform::HubApi hub(platform::HubApi::Options{
        .downloadBase = tokenizerFolder,
        .token = std::nullopt,
        .endpoint = std::string(platform::HubApi::defaultEndpoint),
        .useBackgroundSession = useBackgroundSession,
    });
    const auto repoFolder = hub.localRepoLocation(repoName);

    std::vector<std::filesystem::path> searchPaths{repoFolder};
    if (tokenizerFolder) {
        searchPaths.push_back(*tokenizerFolder);
    }
    searchPaths.insert(searchPaths.end(), additionalSearchPaths.begin(), additionalSearchPaths.end());

    if (const auto folder = firstFolderWithTokenizer(searchPaths)) {
        // Only the first folder with the file is tried. If it fails to load, later folders are not
        // looked at and control drops to the download below; the else branch logs only the case
        // where no folder had the file.
        if (auto tokenizer = localTokenizer(*folder)) {
            return tokenizer;
        }
    } else {
        bracken::Logging::debug("No tokenizer found in any local search paths");
    }

    bracken::Logging::debug("Downloading tokenizer from Hub at " + repoFolder.string());
    std::shared_ptr<const platform::Tokenizer> tokenizer = platform::AutoTokenizer::fromPretrained(repoName, hub, true);
    return std::make_shared<WhisperTokenizerWrapper>(std::move(tokenizer), repoFolder);
}

} // namespace quillon::ModelUtilities

namespace quillon {

std::shared_ptr<const WhisperTokenizer> loadTokenizer(ModelVariant variant,
                                                      const std::optional<std::filesystem::path>& tokenizerFolder,
                                                      bool useBackgroundSession)
{
    return ModelUtilities::loadTokenizer(variant, tokenizerFolder, {}, useBackgroundSession);
}

ModelSupport modelSupport(std::string_view deviceIdentifier, const std::optional<ModelSupportConfig>& config)
{
    return ModelUtilities::modelSupport(deviceIdentifier, config);
}

std::pair<std::string, std::vector<std::string>>
modelSupportDefaultAndDisabled(std::string_view deviceIdentifier, const std::optional<ModelSupportConfig>& config)
{
    auto support = ModelUtilities::modelSupport(deviceIdentifier, config);
    // support is a local about to go out of scope, so its members can be moved into the pair.
    return {std::move(support.defaultModel), std::move(support.disabled)};
}

std::filesystem::path detectModelURL(const std::filesystem::path& folder, const std::string& name)
{
    return bracken::ModelUtilities::detectModelURL(folder, name);
}

} // namespace quillon
