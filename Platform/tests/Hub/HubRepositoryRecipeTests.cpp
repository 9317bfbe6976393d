// A repository with a recipe is listed and made on this machine and never asked of the hub.
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Hub/HubApi.hpp"
#include "Platform/Hub/HubRepositoryRecipe.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using platform::HubApi;

// Makes "a/<n>.txt" files holding their own path; counts what it was asked to make.
class CountingRecipe : public platform::HubRepositoryRecipe {
public:
    std::vector<std::string> files() const override { return {"a/1.txt", "a/2.txt", "b/1.txt"}; }

    platform::Task<void> make(const HubApi&, std::vector<std::string> paths, std::filesystem::path location,
                              platform::HubProgressHandler progress, platform::Executor&) const override
    {
        made.push_back(paths);
        for (const auto& path : paths) {
            std::filesystem::create_directories((location / path).parent_path());
            std::ofstream(location / path) << path;
        }
        if (progress) progress(platform::HubProgress{.completedUnitCount = 1, .totalUnitCount = 1});
        co_return;
    }

    mutable std::vector<std::vector<std::string>> made;
};

TEST(HubRepositoryRecipe, ListsAndMakesTheMatchingFilesOnceWithoutTheHub)
{
    const platform::TemporaryDirectory base("hub-recipe");
    auto recipe = std::make_shared<CountingRecipe>();
    // Nothing listens on the endpoint: any request would fail.
    const HubApi hub(HubApi::Options{
        .downloadBase = base.path(), .endpoint = "http://127.0.0.1:9", .recipes = {{"org/made", recipe}}});

    EXPECT_EQ(hub.getFilenames("org/made", {"a/*"}), (std::vector<std::string>{"a/1.txt", "a/2.txt"}));
    int reports = 0;
    const auto folder = hub.snapshot("org/made", {"a/*"}, [&](const platform::HubProgress&) { ++reports; });
    EXPECT_EQ(folder, hub.localRepoLocation("org/made"));
    ASSERT_EQ(recipe->made.size(), 1u);
    EXPECT_EQ(recipe->made[0], (std::vector<std::string>{"a/1.txt", "a/2.txt"}));
    EXPECT_GT(reports, 0);

    // Complete: found as it is, the bar full at once.
    double fraction = 0;
    hub.snapshot("org/made", {"a/*"},
                 [&](const platform::HubProgress& progress) { fraction = progress.fractionCompleted(); });
    EXPECT_EQ(recipe->made.size(), 1u);
    EXPECT_EQ(fraction, 1.0);

    // A file gone is made again.
    std::filesystem::remove(folder / "a/2.txt");
    hub.snapshot("org/made", {"a/*"});
    EXPECT_EQ(recipe->made.size(), 2u);

    // So is a folder of empty files, as a power cut may leave one: it is not made.
    for (const char* path : {"a/1.txt", "a/2.txt"}) {
        std::ofstream(folder / path, std::ios::trunc).flush();
    }
    hub.snapshot("org/made", {"a/*"});
    EXPECT_EQ(recipe->made.size(), 3u);
}

} // namespace
