/*
 * Carries the choices that the facade's constructor reads. An unset optional or a null pointer
 * means no choice was made, and the constructor then falls back to a default, to another field or
 * to doing nothing.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BrackenCore/Logging.hpp"
#include "Quillon/Core/Audio/AudioInputConfig.hpp"
#include "Quillon/Core/AudioEncoding.hpp"
#include "Quillon/Core/FeatureExtracting.hpp"
#include "Quillon/Core/ModelComputeOptions.hpp"
#include "Quillon/Core/SegmentSeeking.hpp"
#include "Quillon/Core/Text/LogitsFiltering.hpp"
#include "Quillon/Core/TextDecoding.hpp"

namespace quillon {

class AudioProcessing;
class VoiceActivityDetector;

// How the engine facade is built: which model, where it lives, which stages replace the
// defaults, how verbose the logger is and what construction does.
struct QuillonConfig {
    std::optional<std::string> model;
    std::optional<std::filesystem::path> downloadBase;
    std::optional<std::string> modelRepo;
    std::optional<std::string> modelToken;
    std::optional<std::string> modelEndpoint;
    // Also acts as the default for load: setting it makes construction load the models unless load
    // says otherwise.
    std::optional<std::string> modelFolder;
    std::optional<std::filesystem::path> tokenizerFolder;
    std::optional<ModelComputeOptions> computeOptions;
    std::optional<AudioInputConfig> audioInputConfig;
    // Shared ownership lets the caller keep using a stage it passes in, and several facades may be
    // given the same one.
    std::shared_ptr<AudioProcessing> audioProcessor;
    std::shared_ptr<FeatureExtracting> featureExtractor;
    std::shared_ptr<AudioEncoding> audioEncoder;
    std::shared_ptr<TextDecoding> textDecoder;
    // Unset keeps the decoder's own filters, whereas an empty list removes them.
    std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters;
    std::shared_ptr<SegmentSeeking> segmentSeeker;
    std::shared_ptr<VoiceActivityDetector> voiceActivityDetector;
    // While this is false, logLevel is ignored and logging is set to none.
    bool verbose = false;
    bracken::Logging::LogLevel logLevel = bracken::Logging::LogLevel::info;
    std::optional<bool> prewarm;
    std::optional<bool> load;
    bool download = true;
    bool useBackgroundDownloadSession = false;
};

} // namespace quillon
