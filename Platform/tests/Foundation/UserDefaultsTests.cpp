/*
 * Checks a key-value settings store that keeps one JSON file per name in a folder. Many cases
 * write through one instance and then build a second on the same folder and name, so that the
 * value must have come from the file. Others place prepared contents at the store's path first, to
 * see how foreign kinds, damaged text or an unreadable path are handled. The fixture gives each
 * test its own temporary folder, and the shared instances from suite and standard are pointed
 * there as well, by argument or through XDG_CONFIG_HOME.
 */
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "TestSupport/ScopedUmask.hpp"
#include "TestSupport/TestFiles.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <thread>

namespace platform {
namespace {

using testsupport::readFile;
using testsupport::writeFile;

class UserDefaultsTest : public testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each starts with its own folder,
    // which outlives the stores local to the test body.
    TemporaryDirectory folder{"defaults-test"};
};

TEST_F(UserDefaultsTest, AbsentKeysReadAsTheTypesDefault)
{
    const UserDefaults defaults(folder.path(), "standard");
    // The readers that return plain values cannot tell an absent key from a stored false or zero;
    // contains can, and the optional readers answer nullopt.
    EXPECT_FALSE(defaults.contains("tarnwell.aplusEnabled"));
    EXPECT_FALSE(defaults.boolValue("tarnwell.aplusEnabled"));
    EXPECT_EQ(defaults.integer("count"), 0);
    EXPECT_EQ(defaults.doubleValue("tarnwell.vadSilenceThreshold"), 0.0);
    EXPECT_EQ(defaults.string("deviceInstallUUID"), std::nullopt);
    EXPECT_EQ(defaults.stringArray("list"), std::nullopt);
    EXPECT_EQ(defaults.integerMap("tarnwell.editCapture.telemetry.endedByReason"), std::nullopt);
    // Constructing and reading must leave no file behind.
    EXPECT_FALSE(std::filesystem::exists(defaults.file()));
}

TEST_F(UserDefaultsTest, EveryKindSurvivesANewInstance)
{
    {
        // The scope ends the writer before the file is read again, so nothing below can come from
        // its memory.
        UserDefaults defaults(folder.path(), "com.kestrane.commercial");
        defaults.set("byok.activation.enabled", true);
        // Too large for 32 bits, so a narrowing on the way to the file or back would show.
        defaults.set("sync.history.enabled.X.updatedAt", std::int64_t{1733990400123});
        defaults.set("small", 7);
        defaults.set("tarnwell.vadSilenceThreshold", 0.05);
        defaults.set("whole", 2.0);
        defaults.set("deviceInstallUUID", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
        defaults.set("empty", std::string());
        defaults.set("list", UserDefaults::StringArray{"a", "ü", ""});
        defaults.set("counts", UserDefaults::IntegerMap{{"focusChange", 3}, {"timeout", 1}});
        // A stored false reads like an absent key through boolValue, so the check below also asks
        // contains.
        defaults.set("byok.keys.validated", false);
    }
    const UserDefaults reread(folder.path(), "com.kestrane.commercial");
    EXPECT_EQ(reread.file(), folder / "com.kestrane.commercial.json");
    EXPECT_TRUE(reread.boolValue("byok.activation.enabled"));
    EXPECT_TRUE(reread.contains("byok.keys.validated"));
    EXPECT_FALSE(reread.boolValue("byok.keys.validated"));
    EXPECT_EQ(reread.integer("sync.history.enabled.X.updatedAt"), 1733990400123);
    EXPECT_EQ(reread.integer("small"), 7);
    EXPECT_EQ(reread.doubleValue("tarnwell.vadSilenceThreshold"), 0.05);
    EXPECT_EQ(reread.doubleValue("whole"), 2.0);
    EXPECT_EQ(reread.string("deviceInstallUUID"), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(reread.string("empty"), "");
    EXPECT_EQ(reread.stringArray("list"), (UserDefaults::StringArray{"a", "ü", ""}));
    EXPECT_EQ(reread.integerMap("counts"), (UserDefaults::IntegerMap{{"focusChange", 3}, {"timeout", 1}}));
}

TEST_F(UserDefaultsTest, ValuesOfAnotherKindAreConverted)
{
    // Raw JSON can hold what the setters used above do not write, such as a mixed list or an
    // integer beyond the signed 64-bit range.
    writeFile(folder / "standard.json", R"({
        "int": 3, "zero": 0, "real": 2.75, "negativeReal": -2.75, "yes": "YES", "no": "NO", "trueText": "true",
        "numberText": " 42abc", "realText": "0.5", "word": "hello", "flag": true,
        "mixedList": ["a", 1], "mixedMap": {"a": 1, "b": "x"}, "realMap": {"a": 1.9},
        "huge": 18446744073709551615, "nested": {"a": [1]}
    })");
    const UserDefaults defaults(folder.path(), "standard");
    EXPECT_TRUE(defaults.boolValue("int"));
    EXPECT_FALSE(defaults.boolValue("zero"));
    EXPECT_TRUE(defaults.boolValue("real"));
    // Text counts as true when it spells YES or true; "hello" stays false although it is not
    // empty.
    EXPECT_TRUE(defaults.boolValue("yes"));
    EXPECT_FALSE(defaults.boolValue("no"));
    EXPECT_TRUE(defaults.boolValue("trueText"));
    EXPECT_FALSE(defaults.boolValue("word"));
    // Fractions are cut toward zero: -2.75 gives -2, where rounding down would give -3.
    EXPECT_EQ(defaults.integer("real"), 2);
    EXPECT_EQ(defaults.integer("negativeReal"), -2);
    // Leading blanks are skipped and reading stops at the first non-digit, so " 42abc" gives 42;
    // text that does not start with a number gives 0.
    EXPECT_EQ(defaults.integer("numberText"), 42);
    EXPECT_EQ(defaults.integer("word"), 0);
    EXPECT_EQ(defaults.integer("flag"), 1);
    // The file holds the unsigned 64-bit maximum; it is held at the signed maximum instead of
    // wrapping to -1.
    EXPECT_EQ(defaults.integer("huge"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(defaults.doubleValue("int"), 3.0);
    EXPECT_EQ(defaults.doubleValue("realText"), 0.5);
    // Numbers turn into text but a boolean does not: flag reads as integer 1, yet gives nullopt as
    // a string.
    EXPECT_EQ(defaults.string("int"), "3");
    EXPECT_EQ(defaults.string("real"), "2.75");
    EXPECT_EQ(defaults.string("flag"), std::nullopt);
    // One element of the wrong kind refuses the whole list or map. A fraction in a map is still a
    // number, so 1.9 is cut to 1.
    EXPECT_EQ(defaults.stringArray("mixedList"), std::nullopt);
    EXPECT_EQ(defaults.stringArray("word"), std::nullopt);
    EXPECT_EQ(defaults.integerMap("mixedMap"), std::nullopt);
    EXPECT_EQ(defaults.integerMap("realMap"), (UserDefaults::IntegerMap{{"a", 1}}));
    EXPECT_TRUE(defaults.contains("nested"));
    EXPECT_EQ(defaults.integer("nested"), 0);
}

TEST_F(UserDefaultsTest, RemoveAndRemovePersistentDomain)
{
    UserDefaults defaults(folder.path(), "com.kestrane.link");
    defaults.set("link.beacon.lastRedeemedToken", "token-1");
    defaults.set("other", 1);
    defaults.remove("link.beacon.lastRedeemedToken");
    // Removing a key that was not set must pass without an error.
    defaults.remove("never-set");
    EXPECT_FALSE(defaults.contains("link.beacon.lastRedeemedToken"));
    // New instances show that the removal reached the file and that the other key stayed in it.
    EXPECT_FALSE(UserDefaults(folder.path(), "com.kestrane.link").contains("link.beacon.lastRedeemedToken"));
    EXPECT_TRUE(UserDefaults(folder.path(), "com.kestrane.link").contains("other"));

    defaults.removePersistentDomain();
    EXPECT_FALSE(defaults.contains("other"));
    EXPECT_FALSE(std::filesystem::exists(defaults.file()));
    // The same instance stays usable after its file is deleted: the next set creates the file
    // again.
    defaults.set("after", true);
    EXPECT_TRUE(UserDefaults(folder.path(), "com.kestrane.link").boolValue("after"));
}

TEST_F(UserDefaultsTest, WritesAreWholeFilesWithNothingLeftBehind)
{
    // The nested folders do not exist yet, so the store has to make them before it can write.
    UserDefaults defaults(folder.path() / "created" / "on" / "demand", "standard");
    for (int i = 0; i < 20; ++i) {
        defaults.set("key" + std::to_string(i), i);
    }
    const auto parsed = nlohmann::json::parse(readFile(defaults.file()));
    EXPECT_EQ(parsed.size(), 20u);
    EXPECT_EQ(parsed["key19"], 19);
    // Counting the entries would reveal a temporary file left by one of the twenty sets; the
    // settings file must be alone.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(defaults.file().parent_path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
    // The mask keeps just the nine read, write and execute bits, which must equal 0600.
    EXPECT_EQ(std::filesystem::status(defaults.file()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Another local user who could write in the settings folder could replace the settings file.
TEST_F(UserDefaultsTest, TheSettingsFolderIsTheOwnersOnlyWhateverTheUmask)
{
    namespace fs = std::filesystem;
    // With a mask of 000 the system takes no permission bits away, so the modes checked below must
    // come from the store's own code. A stricter mask could hide a missing restriction.
    const testsupport::ScopedUmask open(000);
    const struct {
        bool earlierFolder;
        const char* reason;
    } cases[] = {
        {false, "a first start makes the folder, and the missing one above it, owner-only"},
        {true, "a folder an earlier version left open to everyone is tightened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const TemporaryDirectory config{"defaults-umask"};
        const auto settings = config / "home" / "kestrane";
        if (c.earlierFolder) {
            fs::create_directories(settings);
            fs::permissions(settings, fs::perms::all);
        }
        UserDefaults(settings, "standard").set("commercialHistoryPullDone", true);
        EXPECT_EQ(fs::status(settings).permissions() & fs::perms::all, Paths::privateFolderPermissions);
        // The parent is checked only where the store had to create it; in the other case the test
        // itself made it.
        if (!c.earlierFolder) {
            EXPECT_EQ(fs::status(settings.parent_path()).permissions() & fs::perms::all,
                      Paths::privateFolderPermissions);
        }
        EXPECT_EQ(fs::status(settings / "standard.json").permissions() & fs::perms::all,
                  Paths::privateFilePermissions);
    }
}

// One damaged file. The name becomes part of the test name, so it must be unique and hold only
// letters, digits or underscores.
struct CorruptCase {
    const char* name;
    // Just a pointer, so the text must stay alive until the tests have run, and it ends at its
    // first zero byte.
    const char* contents;
};

// Uses WithParamInterface because UserDefaultsTest already derives from testing::Test;
// TestWithParam would bring in that base a second time.
class UserDefaultsCorruptTest : public UserDefaultsTest, public testing::WithParamInterface<CorruptCase> {};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the raw
// bytes of the struct.
void PrintTo(const CorruptCase& corruptCase, std::ostream* out)
{
    *out << corruptCase.name;
}

TEST_P(UserDefaultsCorruptTest, CorruptFileIsKeptAsideAndReadAsEmpty)
{
    const auto file = folder / "standard.json";
    writeFile(file, GetParam().contents);
    // Capturing starts before the store is built, so the message is caught whether loading happens
    // at construction or at the first read.
    const LogCapture capture;
    UserDefaults defaults(folder.path(), "standard");
    EXPECT_FALSE(defaults.contains("a"));
    EXPECT_TRUE(capture.contains("corrupt"));
    EXPECT_EQ(capture.entries().at(0).level, LogLevel::error);
    EXPECT_EQ(readFile(folder / "standard.json.corrupt"), GetParam().contents);
    EXPECT_FALSE(std::filesystem::exists(file));

    // The store must still work after the damage: this set writes a new standard.json and leaves
    // the kept copy alone.
    defaults.set("a", 1);
    EXPECT_EQ(UserDefaults(folder.path(), "standard").integer("a"), 1);
    EXPECT_EQ(readFile(folder / "standard.json.corrupt"), GetParam().contents);
}

// A valid settings file of 200 KB whose value nests lists deeper than any reader's stack allows.
const char* deeplyNestedSettings()
{
    // Static, because CorruptCase keeps only the pointer and the tests run after this function has
    // returned. A recursive reader would need a nested call for each of the 100,000 open brackets.
    static const std::string text = R"({"a": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
    return text.c_str();
}

INSTANTIATE_TEST_SUITE_P(Cases, UserDefaultsCorruptTest,
                         testing::Values(CorruptCase{"Truncated", R"({"a": 1, "b": )"},
                                         CorruptCase{"DeeplyNested", deeplyNestedSettings()},
                                         CorruptCase{"NotAnObject", R"([1, 2, 3])"}, CorruptCase{"Empty", ""},
                                         CorruptCase{"Binary", "\xff\xfe garbage"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserDefaultsTest, ALaterCorruptFileKeepsTheCopyOfTheFirst)
{
    const auto file = folder / "standard.json";
    // Each store moves the file aside, so the next round can write new damage at the same path.
    // From the second on, copies get a number, which keeps the earlier ones.
    for (const char* contents : {"first damage", "second damage", "third damage"}) {
        writeFile(file, contents);
        UserDefaults defaults(folder.path(), "standard");
        EXPECT_FALSE(defaults.contains("a"));
    }
    EXPECT_EQ(readFile(folder / "standard.json.corrupt"), "first damage");
    EXPECT_EQ(readFile(folder / "standard.json.corrupt-2"), "second damage");
    EXPECT_EQ(readFile(folder / "standard.json.corrupt-3"), "third damage");
}

TEST_F(UserDefaultsTest, UnreadableFileIsNeverOverwritten)
{
    // A folder where the file should be cannot be read, nor be replaced without losing it.
    std::filesystem::create_directories(folder / "standard.json" / "inside");
    const LogCapture capture;
    UserDefaults defaults(folder.path(), "standard");
    // The file cannot be written here, yet set does not throw: the value stays readable in this
    // instance, and the failure shows up in the log.
    defaults.set("a", 1);
    EXPECT_EQ(defaults.integer("a"), 1);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "standard.json" / "inside"));
    EXPECT_FALSE(capture.entries().empty());
}

TEST_F(UserDefaultsTest, BadValuesAreRefusedOrRepairedWithoutLosingOthers)
{
    UserDefaults defaults(folder.path(), "standard");
    defaults.set("kept", 1);
    // JSON has no form for NaN, so set refuses it, and the key must not appear afterwards.
    EXPECT_THROW(defaults.set("nan", std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
    // Setting a value above the signed 64-bit maximum throws, whereas the same number found in a
    // file is read as that maximum.
    EXPECT_THROW(defaults.set("huge", std::numeric_limits<std::uint64_t>::max()), std::out_of_range);
    EXPECT_FALSE(defaults.contains("nan"));
    // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, which is EF BF BD in UTF-8, so
    // the text can be written as JSON.
    defaults.set("bytes", std::string("ok\xff"));
    // Set after the bad values to show that they do not block later writes.
    defaults.set("later", 2);
    const UserDefaults reread(folder.path(), "standard");
    EXPECT_EQ(reread.integer("kept"), 1);
    EXPECT_EQ(reread.integer("later"), 2);
    EXPECT_EQ(reread.string("bytes"), "ok\xEF\xBF\xBD");
}

TEST_F(UserDefaultsTest, SharedInstancesPerFileAndSuiteNames)
{
    const auto commercial = UserDefaults::suite("com.kestrane.commercial", folder.path());
    ASSERT_NE(commercial, nullptr);
    // Equal pointers mean that both callers share one object for the same name and folder.
    EXPECT_EQ(commercial, UserDefaults::suite("com.kestrane.commercial", folder.path()));
    commercial->set("sync.history.enabled.X", false);
    EXPECT_TRUE(UserDefaults::suite("com.kestrane.commercial", folder.path())->contains("sync.history.enabled.X"));
    EXPECT_NE(commercial, UserDefaults::suite("com.kestrane.link", folder.path()));
    // Reserved names, and names that would lead out of the folder or to a hidden file, give
    // nullptr instead of a store.
    for (const char* bad : {"", "standard", "NSGlobalDomain", "../escape", "a/b", ".hidden"}) {
        EXPECT_EQ(UserDefaults::suite(bad, folder.path()), nullptr) << bad;
    }
}

TEST_F(UserDefaultsTest, StandardAndSuitesLiveUnderTheConfigFolder)
{
    // Set before the first call below, since the default folder follows XDG_CONFIG_HOME; otherwise
    // the test would write into the real user's settings.
    const Env::Override override({{"XDG_CONFIG_HOME", folder.path().string()}});
    EXPECT_EQ(UserDefaults::defaultFolder(), folder / "kestrane");
    auto& standard = UserDefaults::standard();
    EXPECT_EQ(&standard, &UserDefaults::standard());
    EXPECT_EQ(standard.file(), folder / "kestrane" / "standard.json");
    standard.set("commercialHistoryPullDone", true);
    EXPECT_TRUE(UserDefaults(folder / "kestrane", "standard").boolValue("commercialHistoryPullDone"));
    EXPECT_EQ(UserDefaults::suite("com.kestrane.link")->file(), folder / "kestrane" / "com.kestrane.link.json");
}

TEST_F(UserDefaultsTest, ConcurrentWritersAllLand)
{
    const auto defaults = UserDefaults::suite("concurrent", folder.path());
    constexpr int threads = 4;
    constexpr int keysEach = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it; the store is captured by
        // reference and outlives the threads, which are joined below.
        workers.emplace_back([&, t] {
            for (int i = 0; i < keysEach; ++i) {
                // The thread number leads the key, so no two threads share one: thread 2 at step 7
                // writes "2.7". Were that key lost, it would read back as 0 instead of 7.
                const auto key = std::to_string(t) + "." + std::to_string(i);
                defaults->set(key, i);
                EXPECT_EQ(defaults->integer(key), i);
            }
        });
    }
    // Joining comes first because the file must be reread after the last write, and destroying a
    // joinable std::thread ends the program.
    for (auto& worker : workers) {
        worker.join();
    }
    const UserDefaults reread(folder.path(), "concurrent");
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < keysEach; ++i) {
            EXPECT_EQ(reread.integer(std::to_string(t) + "." + std::to_string(i)), i);
        }
    }
}

} // namespace
} // namespace platform
