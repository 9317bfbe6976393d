#pragma once

#include "Platform/Foundation/Paths.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellCore/Sync/APIClient.hpp"
#include "TarnwellMac/Training/MLXRunner.hpp"
#include "TarnwellMac/Training/SystemStateMonitor.hpp"
#include "TarnwellMac/Training/TrainingState.hpp"
#include "TarnwellMac/Training/TrainingTrigger.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarnwell {

// The shell of on-device training: holds its state (always idle for now) and, on creation, makes
// the "Tarnwell/Training" folder under the data folder. Lives on the main executor.
class TrainingOrchestrator {
public:
    // `apiClient` may be none when the service address does not parse. A training folder that
    // cannot be created (a file in the way, no permission) is ignored.
    TrainingOrchestrator(std::shared_ptr<APIClient> apiClient, std::string serverURL, std::string deviceToken,
                         const std::filesystem::path& applicationSupport = platform::Paths::applicationSupport());

    static std::filesystem::path trainingFolder(const std::filesystem::path& applicationSupport);

    platform::Published<TrainingState> state{TrainingState::idle()};
    platform::Published<std::optional<platform::Clock::WallTimePoint>> lastTrainingDate;
    platform::Published<std::optional<std::string>> currentAdapterVersion;

    const std::shared_ptr<SystemStateMonitor>& monitor() const { return monitor_; }
    const TrainingTrigger& trigger() const { return trigger_; }
    const MLXRunner& runner() const { return runner_; }
    const std::string& serverURL() const { return serverURL_; }
    const std::string& deviceToken() const { return deviceToken_; }
    const std::filesystem::path& trainingDir() const { return trainingDir_; }

private:
    std::shared_ptr<APIClient> apiClient_;
    std::string serverURL_;
    std::string deviceToken_;
    std::shared_ptr<SystemStateMonitor> monitor_;
    TrainingTrigger trigger_;
    MLXRunner runner_;
    std::filesystem::path trainingDir_;
};

} // namespace tarnwell
