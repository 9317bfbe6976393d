/*
 * Checks that the prompts given to the cloud services come straight from PromptConfigManager. One
 * adapter object is asked before and after a configuration is applied, and its second answers must
 * be the new ones, so it may not keep a copy of the first.
 */
#include "TarnwellCore/Sync/PromptConfigCloudPrompts.hpp"

#include <gtest/gtest.h>

#include "CloudTestSupport.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/ManualClock.hpp"

namespace tarnwell {
namespace {

TEST(PromptConfigCloudPrompts, ReadsTheConfigurationInForceCallByCall)
{
    const platform::TemporaryDirectory folder;
    platform::ManualClock clock;
    PromptConfigManager manager(clock, folder.path() / "prompt_config.json");
    PromptConfigCloudPrompts prompts(manager);

    EXPECT_EQ(cloudtest::await(prompts.normalizationSystem()), PromptConfigManager::defaultNormalizationSystem);
    EXPECT_EQ(cloudtest::await(prompts.editSystem()), PromptConfigManager::defaultEditSystem);
    EXPECT_EQ(cloudtest::await(prompts.normalizationFormat()), "none");
    EXPECT_EQ(cloudtest::await(prompts.sttBiasPrompt()), "");

    manager.apply(PromptConfig{.normalization_system = "clean",
                               .edit_system = "",
                               .terms = {{.term = "Tarnwell", .hint = "app"}},
                               .version = 3,
                               .updated_at = "2025-01-01T00:00:00Z",
                               .normalization_format = "json_schema"});
    // Compared with the manager's own result and not with "clean", because the known terms are
    // appended to the configured text.
    EXPECT_EQ(cloudtest::await(prompts.normalizationSystem()), manager.normalizationSystem());
    // An empty edit prompt is passed on as it is and does not bring back the default.
    EXPECT_EQ(cloudtest::await(prompts.editSystem()), "");
    EXPECT_EQ(cloudtest::await(prompts.normalizationFormat()), "json_schema");
    EXPECT_EQ(cloudtest::await(prompts.sttBiasPrompt()), "Tarnwell");
}

} // namespace
} // namespace tarnwell
