/*
 * Checks how environment values are looked up and overridden, how folder paths are derived from
 * them, and how private and temporary folders are made on disk. The path functions take an Env as
 * an argument, so most tests pass a fixed map and do not depend on the machine. Env::Override
 * changes what Env::process() answers until it goes out of scope, which lets code that reads the
 * process environment be tested as well. The folder tests work inside a TemporaryDirectory, which
 * deletes its contents when destroyed.
 */
#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/ScopedUmask.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace platform {
namespace {

TEST(EnvTest, MapSourceAnswersOnlyItsValues)
{
    const auto env = Env::fromMap({{"A", "1"}, {"EMPTY", ""}});
    EXPECT_EQ(env.get("A"), "1");
    // A variable set to nothing is still present for get, while nonEmpty treats it as missing.
    EXPECT_EQ(env.get("EMPTY"), "");
    EXPECT_EQ(env.nonEmpty("EMPTY"), std::nullopt);
    // A map source never falls back to the real environment, where PATH is normally set.
    EXPECT_EQ(env.get("PATH"), std::nullopt);
}

TEST(EnvTest, OverridesNestAndHideOverTheProcessEnvironment)
{
    // Hiding PATH would prove nothing if it were not set to begin with.
    ASSERT_TRUE(Env::process().get("PATH").has_value());
    {
        // A value replaces the variable, and nullopt hides it as if it were unset.
        const Env::Override outer({{"TARNWELL_TEST_VARIABLE", "outer"}, {"PATH", std::nullopt}});
        EXPECT_EQ(Env::process().get("TARNWELL_TEST_VARIABLE"), "outer");
        EXPECT_EQ(Env::process().get("PATH"), std::nullopt);
        {
            const Env::Override inner({{"TARNWELL_TEST_VARIABLE", "inner"}});
            EXPECT_EQ(Env::process().get("TARNWELL_TEST_VARIABLE"), "inner");
            // The inner override does not mention PATH, so the outer one still hides it: nested
            // overrides add up instead of replacing each other.
            EXPECT_EQ(Env::process().get("PATH"), std::nullopt);
        }
        EXPECT_EQ(Env::process().get("TARNWELL_TEST_VARIABLE"), "outer");
    }
    EXPECT_EQ(Env::process().get("TARNWELL_TEST_VARIABLE"), std::nullopt);
    EXPECT_TRUE(Env::process().get("PATH").has_value());
}

// An Env copied earlier keeps answering as it did then, so code holding a copy does not see values
// change under it.
TEST(EnvTest, CopiesTakenBeforeAnOverrideKeepTheirView)
{
    const auto before = Env::process();
    const Env::Override override({{"TARNWELL_TEST_VARIABLE", "set"}});
    EXPECT_EQ(before.get("TARNWELL_TEST_VARIABLE"), std::nullopt);
}

struct PathCase {
    const char* name;
    Env::Values environment;
    std::filesystem::path applicationSupport;
    std::filesystem::path configHome;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const PathCase& pathCase, std::ostream* out)
{
    *out << pathCase.name;
}

class PathsTest : public testing::TestWithParam<PathCase> {};

TEST_P(PathsTest, FollowsTheEnvironment)
{
    const auto env = Env::fromMap(GetParam().environment);
    EXPECT_EQ(Paths::applicationSupport(env), GetParam().applicationSupport);
    EXPECT_EQ(Paths::configHome(env), GetParam().configHome);
}

// XDG variables count only when they hold an absolute path; empty or relative ones fall back to
// the folders under HOME. The data root variable beats XDG_DATA_HOME but leaves the config folder
// alone: with the root at /portable, configuration still goes to /home/ann/.config. The last
// argument turns each case name into part of the test name, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathsTest,
    testing::Values(PathCase{"HomeDefaults", {{"HOME", "/home/ann"}}, "/home/ann/.local/share", "/home/ann/.config"},
                    PathCase{"XdgVariables",
                             {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/config"}},
                             "/data",
                             "/config"},
                    PathCase{"DataRootWinsOverXdg",
                             {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/data"}, {"TARNWELL_DATA_ROOT", "/portable"}},
                             "/portable",
                             "/home/ann/.config"},
                    PathCase{"EmptyAndRelativeXdgIgnored",
                             {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", "relative/config"}},
                             "/home/ann/.local/share",
                             "/home/ann/.config"},
                    PathCase{"EmptyDataRootIgnored",
                             {{"HOME", "/home/ann"}, {"TARNWELL_DATA_ROOT", ""}},
                             "/home/ann/.local/share",
                             "/home/ann/.config"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike a relative XDG path, a relative data root is accepted and resolved against the current
// folder. No HOME is needed when it is given.
TEST(PathsHomeTest, RelativeDataRootIsTakenFromTheWorkingFolder)
{
    EXPECT_EQ(Paths::applicationSupport(Env::fromMap({{"TARNWELL_DATA_ROOT", "portable/data"}})),
              std::filesystem::current_path() / "portable" / "data");
}

// The result depends on the account running the test, so only its form is checked.
TEST(PathsHomeTest, FallsBackToThePasswordDatabaseWithoutHome)
{
    const auto home = Paths::home(Env::fromMap({}));
    EXPECT_TRUE(home.is_absolute());
    EXPECT_FALSE(home.empty());
}

TEST(PathsHomeTest, TemporaryFollowsTmpdir)
{
    EXPECT_EQ(Paths::temporary(Env::fromMap({{"TMPDIR", "/scratch"}})), "/scratch");
    EXPECT_EQ(Paths::temporary(Env::fromMap({})), "/tmp");
}

TEST(PathsPrivateTest, PrivateFoldersAreOwnerOnlyWhoeverMadeThemFirst)
{
    namespace fs = std::filesystem;
    // Under this mask an ordinary new folder gets 0777 & ~022 = 0755, so a private mode below must
    // come from the code under test and not from a strict mask.
    const testsupport::ScopedUmask usual(022);
    TemporaryDirectory root("private-folders");
    // Keeps just the nine read, write and execute bits, since a folder may carry others, such as a
    // set-group-ID bit inherited from its parent.
    const auto modeOf = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    // The user's folders above the application's (the home folder, ~/.local/share) are open.
    constexpr fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    // The temporary folder starts out owner-only, so it is opened first to show later that it is
    // left as it was.
    fs::permissions(root.path(), open);
    fs::create_directories(root / "share");
    fs::permissions(root / "share", open);
    fs::create_directories(root / "open");
    fs::create_directories(root / "target");
    fs::create_symlink(root / "target", root / "link");

    // These calls cover a path with several missing levels, one that starts below an existing open
    // folder, and a folder that already exists.
    Paths::createPrivateDirectories(root / "new" / "deeper" / "data");
    Paths::createPrivateDirectories(root / "share" / "app" / "data");
    Paths::createPrivateDirectories(root / "open");
    std::error_code error;
    // The link is passed over without an error. Following it would tighten a folder that may
    // belong to something else.
    Paths::restrictToOwner(root / "link", error);
    EXPECT_FALSE(error);
    Paths::restrictToOwner(root / "absent", error);
    EXPECT_FALSE(error) << "nothing to restrict is no failure";

    EXPECT_EQ(modeOf(root / "new"), Paths::privateFolderPermissions) << "missing levels are made private";
    EXPECT_EQ(modeOf(root / "new" / "deeper" / "data"), Paths::privateFolderPermissions);
    EXPECT_EQ(modeOf(root / "open"), Paths::privateFolderPermissions) << "an existing open folder is tightened";
    EXPECT_EQ(modeOf(root / "share" / "app"), Paths::privateFolderPermissions);
    EXPECT_EQ(modeOf(root / "share"), open) << "a folder above the one asked for keeps its mode";
    EXPECT_EQ(modeOf(root.path()), open) << "a folder above the one asked for keeps its mode";
    EXPECT_NE(modeOf(root / "target"), Paths::privateFolderPermissions) << "a link's target is not changed";

    std::ofstream(root / "file") << "not a folder";
    // Mode 0604 is an unlikely default, so any change made by the refused call would show.
    fs::permissions(root / "file", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    EXPECT_THROW(Paths::createPrivateDirectories(root / "file"), fs::filesystem_error);
    EXPECT_EQ(modeOf(root / "file"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read)
        << "a file in the way is no folder, and not ours to change";
}

TEST(TemporaryDirectoryTest, IsFreshAndRemovedWithItsContents)
{
    // Outlives both directories so that the removal can be checked after the block.
    std::filesystem::path kept;
    {
        const TemporaryDirectory first("paths-test");
        const TemporaryDirectory second("paths-test");
        kept = first.path();
        ASSERT_TRUE(std::filesystem::is_directory(kept));
        EXPECT_NE(first.path(), second.path());
        EXPECT_EQ(std::filesystem::status(kept).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        // Nested content makes sure that removal is recursive; a plain rmdir would fail on it.
        std::filesystem::create_directories(first / "nested" / "deeper");
        std::ofstream(first / "nested" / "file.txt") << "data";
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(TemporaryDirectoryTest, MovingTransfersOwnership)
{
    TemporaryDirectory source;
    const auto path = source.path();
    TemporaryDirectory target = std::move(source);
    EXPECT_EQ(target.path(), path);
    // The moved-from object holds no path, so its destructor has nothing to delete and the folder
    // stays with the target.
    EXPECT_TRUE(source.path().empty());
    TemporaryDirectory other;
    const auto otherPath = other.path();
    // Assignment first gives up the folder that other owned, then takes over the one from target,
    // which must survive.
    other = std::move(target);
    EXPECT_FALSE(std::filesystem::exists(otherPath));
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(TemporaryDirectoryTest, UsesTheTemporaryFolderOfTheEnvironment)
{
    // Destruction runs in reverse: the child folder goes first, then the override, then the parent
    // that contained the child.
    const TemporaryDirectory parent;
    const Env::Override override({{"TMPDIR", parent.path().string()}});
    const TemporaryDirectory child;
    EXPECT_EQ(child.path().parent_path(), parent.path());
}

} // namespace
} // namespace platform
