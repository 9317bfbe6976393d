/*
 * Declares a speech model loader for one fixed model name, which answers whether the model is
 * cached or damaged and hands out transcribers through the SpeechModelLoader interface.
 */
#pragma once

#include "Platform/Runtime/Executor.hpp"
#include "TarnwellCore/Sync/UsageTracker.hpp"
#include "TarnwellMac/App/SpeechModelLoader.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwell {

// The "small" Whisper model through the on-device speech adapter; every load makes a new adapter.
class WhisperModelLoader final : public SpeechModelLoader {
public:
    static constexpr std::string_view modelName = "small";

    WhisperModelLoader(std::filesystem::path applicationSupport, std::string hubEndpoint, UsageTracker& usage,
                       platform::Executor& blockingPool);

    bool isModelCached() const override;
    bool isModelDamaged() const override;
    void removeConversionLeftovers() override;
    platform::Task<std::shared_ptr<LocalTranscriber>> load(DownloadProgress onDownloadProgress,
                                                           PreparingModel onPreparingModel) override;

private:
    std::filesystem::path applicationSupport_;
    std::string hubEndpoint_;
    // Held by reference, like the executor below, so both must outlive the loader;
    // DesktopApplication passes the shared tracker and the shared thread pool.
    UsageTracker& usage_;
    platform::Executor& blockingPool_;
};

} // namespace tarnwell
