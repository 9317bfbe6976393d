/*
 * Answers questions about the model files on disk and builds a ready transcriber from them. The
 * checks and the clean-up go to static functions and need no engine; only load creates one.
 */
#include "TarnwellMac/App/WhisperModelLoader.hpp"

#include "TarnwellInference/WhisperEngine.hpp"
#include "TarnwellInference/WhisperModelFolder.hpp"
#include "TarnwellMac/App/WhisperLocalTranscriber.hpp"

namespace tarnwell {

// The usage tracker and the blocking pool are kept by reference, so both must outlive the loader.
WhisperModelLoader::WhisperModelLoader(std::filesystem::path applicationSupport, std::string hubEndpoint,
                                       UsageTracker& usage, platform::Executor& blockingPool)
    : applicationSupport_(std::move(applicationSupport)),
      hubEndpoint_(std::move(hubEndpoint)),
      usage_(usage),
      blockingPool_(blockingPool)
{
}

bool WhisperModelLoader::isModelCached() const
{
    return WhisperEngine::isModelCached(modelName, applicationSupport_);
}

bool WhisperModelLoader::isModelDamaged() const
{
    return WhisperEngine::isModelDamaged(modelName, applicationSupport_);
}

void WhisperModelLoader::removeConversionLeftovers()
{
    WhisperModelFolder::removeConversionLeftovers(applicationSupport_);
}

platform::Task<std::shared_ptr<LocalTranscriber>> WhisperModelLoader::load(DownloadProgress onDownloadProgress,
                                                                           PreparingModel onPreparingModel)
{
    // Each load makes a new engine and wraps it only after loadModel has finished, so if that
    // throws, the caller gets the exception and never a transcriber around a half-loaded engine.
    auto engine = std::make_shared<WhisperEngine>(usage_, blockingPool_, hubEndpoint_);
    co_await engine->loadModel(std::string(modelName), std::move(onDownloadProgress), std::move(onPreparingModel));
    co_return std::make_shared<WhisperLocalTranscriber>(engine);
}

} // namespace tarnwell
