/*
 * Wires up the parts of on-device training and prepares its folder, starting no training.
 */
#include "TarnwellMac/Training/TrainingOrchestrator.hpp"

#include "Platform/Foundation/Paths.hpp"

namespace tarnwell {

// trigger_ takes the members, since the apiClient parameter is moved from by then; apiClient_ and
// monitor_ must stay declared before it.
TrainingOrchestrator::TrainingOrchestrator(std::shared_ptr<APIClient> apiClient, std::string serverURL,
                                           std::string deviceToken, const std::filesystem::path& applicationSupport)
    : apiClient_(std::move(apiClient)),
      serverURL_(std::move(serverURL)),
      deviceToken_(std::move(deviceToken)),
      monitor_(std::make_shared<SystemStateMonitor>()),
      trigger_(apiClient_, monitor_),
      trainingDir_(trainingFolder(applicationSupport))
{
    try {
        // Only file system errors are swallowed here; others still leave the constructor.
        platform::Paths::createPrivateDirectories(trainingDir_);
    } catch (const std::filesystem::filesystem_error&) {
        // Nothing is written there yet; the folder is only made ready.
    }
}

std::filesystem::path TrainingOrchestrator::trainingFolder(const std::filesystem::path& applicationSupport)
{
    return applicationSupport / "Tarnwell" / "Training";
}

} // namespace tarnwell
