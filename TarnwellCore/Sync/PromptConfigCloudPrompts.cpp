/*
 * Answers the cloud clients' prompt requests with coroutines that return the manager's current
 * values. Nothing is fetched or kept here, so a configuration replaced between two calls shows in
 * the second one.
 */
#include "TarnwellCore/Sync/PromptConfigCloudPrompts.hpp"

namespace tarnwell {

PromptConfigCloudPrompts& PromptConfigCloudPrompts::shared()
{
    static PromptConfigCloudPrompts prompts(PromptConfigManager::shared());
    return prompts;
}

platform::Task<std::string> PromptConfigCloudPrompts::normalizationSystem()
{
    co_return manager_.normalizationSystem();
}

platform::Task<std::string> PromptConfigCloudPrompts::editSystem()
{
    co_return manager_.editSystem();
}

platform::Task<std::string> PromptConfigCloudPrompts::normalizationFormat()
{
    co_return manager_.normalizationFormat();
}

platform::Task<std::string> PromptConfigCloudPrompts::sttBiasPrompt()
{
    co_return manager_.sttBiasPrompt();
}

} // namespace tarnwell
