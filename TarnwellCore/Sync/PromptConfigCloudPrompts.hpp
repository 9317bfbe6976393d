#pragma once

#include "TarnwellCore/Sync/CloudPrompts.hpp"
#include "TarnwellCore/Sync/PromptConfigManager.hpp"

namespace tarnwell {

// The account's prompt configuration as the cloud clients read it, call by call.
class PromptConfigCloudPrompts final : public CloudPrompts {
public:
    // The manager must outlive the adapter.
    explicit PromptConfigCloudPrompts(PromptConfigManager& manager) : manager_(manager) {}

    // Over PromptConfigManager::shared().
    static PromptConfigCloudPrompts& shared();

    platform::Task<std::string> normalizationSystem() override;
    platform::Task<std::string> editSystem() override;
    platform::Task<std::string> normalizationFormat() override;
    platform::Task<std::string> sttBiasPrompt() override;

private:
    PromptConfigManager& manager_;
};

} // namespace tarnwell
