#pragma once

#include "Platform/Runtime/Executor.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellCore/Models/Profile.hpp"
#include "TarnwellMac/App/DictationManager.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// The formatting profiles screen: the profiles the dictation pipeline chooses from by the
// frontmost application, read again each time the screen comes into view. Read-only. Lives on the
// main executor.
class ProfilesViewModel {
public:
    static constexpr std::string_view autoActivationTitle = "Auto-activation";
    static constexpr std::string_view autoActivationText =
        "The profile is selected automatically by the frontmost app when dictation starts. Apps that don't match any "
        "rule use the **Default** profile.";
    static constexpr std::string_view editingNote = "Editing profiles is coming in a future update.";
    static constexpr std::string_view catchAllText = "Catch-all (applies when no other profile matches)";
    static constexpr std::string_view activatedForText = "Activated for:";
    static constexpr std::string_view noApplicationText = "→ no application here";

    static std::string_view formatBadge(Profile::FormatMode mode);
    // What a stored rule matches on this desktop: "→ " and the window class, or noApplicationText.
    static std::string windowClassText(std::string_view rule);

    ProfilesViewModel(platform::Executor& mainExecutor, DictationManager::ProfileSource source);
    ~ProfilesViewModel();
    ProfilesViewModel(const ProfilesViewModel&) = delete;
    ProfilesViewModel& operator=(const ProfilesViewModel&) = delete;

    platform::Published<std::vector<Profile>> profiles;
    // True until the first read has finished; never true again.
    platform::Published<bool> isLoading{true};

    // The screen came into view: reads the profiles in force on the main executor and shows them in
    // place of the list shown so far. A read still running when the model goes writes nothing.
    void appear();

private:
    static platform::Task<void> load(std::weak_ptr<ProfilesViewModel*> self, DictationManager::ProfileSource source);

    platform::Executor& mainExecutor_;
    DictationManager::ProfileSource source_;
    // The loads hold it weakly: a load that finishes after the model is gone writes nothing.
    std::shared_ptr<ProfilesViewModel*> lifeline_ = std::make_shared<ProfilesViewModel*>(this);
};

} // namespace tarnwell
