/*
 * Reads the profiles through the given source in a task on the main executor and publishes the
 * result for the screen. The task works on its own copy of the source and reaches the model only
 * through a weak pointer, so it can outlast the model.
 */
#include "TarnwellMac/UI/MainWindow/ProfilesViewModel.hpp"

#include "Platform/Runtime/SpawnNamed.hpp"
#include "TarnwellCore/Models/ApplicationWindowClasses.hpp"

namespace tarnwell {

std::string_view ProfilesViewModel::formatBadge(Profile::FormatMode mode)
{
    return mode == Profile::FormatMode::structured ? "Structured" : "Flat";
}

std::string ProfilesViewModel::windowClassText(std::string_view rule)
{
    const auto windowClass = ApplicationWindowClasses::forRule(rule);
    return windowClass ? "→ " + std::string(*windowClass) : std::string(noApplicationText);
}

ProfilesViewModel::ProfilesViewModel(platform::Executor& mainExecutor, DictationManager::ProfileSource source)
    : mainExecutor_(mainExecutor), source_(std::move(source))
{
}

ProfilesViewModel::~ProfilesViewModel() = default;

void ProfilesViewModel::appear()
{
    platform::spawnNamed("profiles.load", mainExecutor_, load(lifeline_, source_));
}

platform::Task<void> ProfilesViewModel::load(std::weak_ptr<ProfilesViewModel*> self,
                                             DictationManager::ProfileSource source)
{
    auto read = source();
    std::vector<Profile> profiles = co_await std::move(read);
    // The lock keeps only the pointer's holder alive, not the model, so nothing may suspend
    // between it and the writes. The list goes first, so whoever sees loading end finds the new
    // profiles.
    if (const auto model = self.lock()) {
        (*model)->profiles = std::move(profiles);
        (*model)->isLoading = false;
    }
}

} // namespace tarnwell
