#pragma once

#include "Quillon/Core/Models/ModelSupport.hpp"
#include "Quillon/Core/Models/ModelSupportConfig.hpp"
#include "Quillon/Core/Models/ModelVariant.hpp"
#include "Quillon/Core/Text/WhisperTokenizer.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The speech engine's model helpers: which variant a model is, which models suit a device,
// the model folders of a repository, and the tokenizer of a variant.
namespace quillon::ModelUtilities {

// From the decoder's vocabulary size and the encoder's embedding width. Logs an error and
// answers `base` for a vocabulary size no Whisper model has.
ModelVariant detectVariant(int logitsDim, int encoderDim);

// "openai/whisper-" followed by the variant's description.
std::string tokenizerNameForVariant(ModelVariant variant);

// The model folder names among repository paths, ordered by variant size, then by name.
std::vector<std::string> formatModelFiles(const std::vector<std::string>& modelFiles);

// The models for a hardware model identifier from the given table, or the built-in table.
ModelSupport modelSupport(std::string_view deviceIdentifier,
                          const std::optional<ModelSupportConfig>& config = std::nullopt);

// Looks for "tokenizer.json" in the hub's local copy of the variant's tokenizer repository
// under `tokenizerFolder`, then in `tokenizerFolder`, then in each additional path, and builds
// the tokenizer from the first folder that has it. When no local folder yields a tokenizer it
// is fetched through the model hub; only that failure reaches the caller (HubError,
// TokenizerError). Blocks on file and network access.
std::shared_ptr<const WhisperTokenizer> loadTokenizer(ModelVariant variant,
                                                      const std::optional<std::filesystem::path>& tokenizerFolder,
                                                      const std::vector<std::filesystem::path>& additionalSearchPaths,
                                                      bool useBackgroundSession);

} // namespace quillon::ModelUtilities

namespace quillon {

// `ModelUtilities::loadTokenizer` without additional search paths.
std::shared_ptr<const WhisperTokenizer> loadTokenizer(ModelVariant variant,
                                                      const std::optional<std::filesystem::path>& tokenizerFolder,
                                                      bool useBackgroundSession);

// `ModelUtilities::modelSupport`.
ModelSupport modelSupport(std::string_view deviceIdentifier,
                          const std::optional<ModelSupportConfig>& config = std::nullopt);

// The same lookup reduced to the default model and the disabled ones. C++ cannot overload
// modelSupport on its result alone, hence the longer name.
std::pair<std::string, std::vector<std::string>>
modelSupportDefaultAndDisabled(std::string_view deviceIdentifier,
                               const std::optional<ModelSupportConfig>& config = std::nullopt);

// `bracken::ModelUtilities::detectModelURL`: the compiled model of that name in the folder, else
// its package's model file; the compiled path when neither exists.
std::filesystem::path detectModelURL(const std::filesystem::path& folder, const std::string& name);

} // namespace quillon
