#include "TarnwellMac/Training/TrainingOrchestrator.hpp"

#include <system_error>

namespace tarnwell {

TrainingOrchestrator::TrainingOrchestrator(std::shared_ptr<APIClient> apiClient, std::string serverURL,
                                           std::string deviceToken, const std::filesystem::path& applicationSupport)
    : apiClient_(std::move(apiClient)),
      serverURL_(std::move(serverURL)),
      deviceToken_(std::move(deviceToken)),
      monitor_(std::make_shared<SystemStateMonitor>()),
      trigger_(apiClient_, monitor_),
      trainingDir_(trainingFolder(applicationSupport))
{
    std::error_code ignored;
    std::filesystem::create_directories(trainingDir_, ignored);
}

std::filesystem::path TrainingOrchestrator::trainingFolder(const std::filesystem::path& applicationSupport)
{
    return applicationSupport / "Tarnwell" / "Training";
}

} // namespace tarnwell
