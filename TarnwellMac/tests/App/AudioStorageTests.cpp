/*
 * Checks on a real file system how recordings are named, written, protected, set aside, deleted
 * and aged out. The fixture points TARNWELL_DATA_ROOT at a temporary directory, so the static
 * AudioStorage functions work in a root of each test's own. Most outcomes are judged by listing
 * folders after a call. The ageing tests read the birth times of files they have just made, then
 * place a manual clock relative to them.
 */
#include "TarnwellMac/App/AudioStorage.hpp"

#include "Platform/Audio/WavFile.hpp"
#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "TestSupport/ScopedUmask.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace tarnwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using WallTimePoint = platform::Clock::WallTimePoint;

constexpr auto day = std::chrono::hours(24);

// Creates the file or overwrites it, but makes no missing folder. The default content is one byte
// long, so a test can tell from the size that a file was left alone.
void touch(const fs::path& path, const std::string& content = "x")
{
    std::ofstream(path) << content;
}

// Lists direct children only, with hidden names and subfolders but not what those hold. Directory
// iteration has no fixed order, so the names go into a set to be comparable.
std::set<std::string> entriesOf(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The birth time the file system recorded: tests place the clock around it instead of setting it.
WallTimePoint birthTime(const fs::path& path)
{
    struct statx info {};
    // statx is used because neither stat nor std::filesystem offers a birth time.
    EXPECT_EQ(::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info), 0);
    // The call can succeed on a file system that keeps no birth time, so the returned mask has to
    // be checked as well.
    EXPECT_TRUE(info.stx_mask & STATX_BTIME) << "this file system keeps no creation dates";
    return WallTimePoint(std::chrono::duration_cast<WallTimePoint::duration>(
        std::chrono::seconds(info.stx_btime.tv_sec) + std::chrono::nanoseconds(info.stx_btime.tv_nsec)));
}

class AudioStorageTest : public ::testing::Test {
protected:
    // Declared before dataRoot, whose initialiser reads root.path(); members are constructed in
    // this order and destroyed in reverse.
    platform::TemporaryDirectory root{"audio-storage"};
    platform::Env::Override dataRoot{{{"TARNWELL_DATA_ROOT", root.path().string()}}};
    // Spells the expected path out without asking AudioStorage, whose audioDir() would create the
    // folder.
    fs::path folder() const { return root / "Kestrane" / "audio"; }

    struct Births {
        // The two bounds start at opposite extremes, so the first entry looked at replaces both.
        WallTimePoint oldest = WallTimePoint::max();
        WallTimePoint newest = WallTimePoint::min();
    };

    // A file, a hidden file and a subfolder with contents, and the range of their birth times.
    Births populate()
    {
        // Since audioDir() creates the folder when needed, a test can call this first, and again
        // after a cleanup.
        const fs::path audio = AudioStorage::audioDir();
        touch(audio / "A.wav");
        touch(audio / ".hidden");
        fs::create_directory(audio / "sub");
        touch(audio / "sub" / "inner.wav");
        Births births;
        // These are the three direct children that the cleanup tests expect to be counted;
        // inner.wav enters neither bound.
        for (const char* name : {"A.wav", ".hidden", "sub"}) {
            births.oldest = std::min(births.oldest, birthTime(audio / name));
            births.newest = std::max(births.newest, birthTime(audio / name));
        }
        return births;
    }
};

TEST_F(AudioStorageTest, FolderAndFileNamesFollowTheRecordId)
{
    // Has to come before the first audioDir() call, which creates the folder as a side effect.
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_EQ(AudioStorage::audioDir(), folder());
    EXPECT_TRUE(fs::is_directory(folder()));
    const std::string id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    EXPECT_EQ(AudioStorage::audioFile(id), folder() / (id + ".wav"));
    // An id need not be a UUID: spaces and dots are kept, and the extension is added even where
    // the id seems to have one.
    EXPECT_EQ(AudioStorage::audioFile("lower-case id.x"), folder() / "lower-case id.x.wav");
}

TEST_F(AudioStorageTest, WritesRecordingsAtomicallyAndTheyReadBack)
{
    const std::vector<float> samples = {0.0f, 0.5f, -0.5f, 1.0f};
    const std::vector<std::uint8_t> wav = AudioStorage::samplesToWAV(samples, 16000);
    // A 44-byte header and two bytes for each of four samples: 44 + 4 * 2 = 52.
    ASSERT_EQ(wav.size(), 52u);
    ASSERT_TRUE(AudioStorage::writeRecording("R1", wav));
    const platform::WavAudio audio = platform::WavFile::read(folder() / "R1.wav");
    EXPECT_EQ(audio.sampleRate, 16000u);
    // Writing scales by 32767 and cuts toward zero, reading divides by 32768. So 0.5 becomes
    // 16383.5, is stored as 16383, and full scale comes back slightly below 1.
    EXPECT_EQ(audio.samples, (std::vector<float>{0.0f, 16383 / 32768.0f, -16383 / 32768.0f, 32767 / 32768.0f}));

    // No samples give a bare 44-byte header, and a second write under the same id replaces the
    // first. The listing then shows that no temporary file stayed behind.
    ASSERT_TRUE(AudioStorage::writeRecording("R1", AudioStorage::samplesToWAV({}, 16000)));
    EXPECT_EQ(fs::file_size(folder() / "R1.wav"), 44u);
    EXPECT_EQ(entriesOf(folder()), (std::set<std::string>{"R1.wav"}));
}

TEST_F(AudioStorageTest, RecordingsAndTheirFolderAreOwnerOnly)
{
    // Under this umask, files made with default modes would be readable by group and others, so
    // owner-only modes have to come from the storage itself.
    const testsupport::ScopedUmask usual(022);
    const auto modeOf = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    fs::create_directories(folder());
    // Mode 0755 on a folder that already exists, so the write has to correct the mode and not
    // merely create the folder well.
    fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const std::vector<float> samples{0.5f};
    ASSERT_TRUE(AudioStorage::writeRecording("R1", AudioStorage::samplesToWAV(samples, 16000)));
    EXPECT_EQ(modeOf(folder()), fs::perms::owner_all) << "a folder an older start left open is tightened";
    EXPECT_EQ(modeOf(folder() / "R1.wav"), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(AudioStorageTest, IdsThatWouldLeaveTheFolderAreRefused)
{
    // Placed exactly where "../victim" with ".wav" added would lead from the audio folder.
    const fs::path victim = root / "Kestrane" / "victim.wav";
    fs::create_directories(victim.parent_path());
    touch(victim);
    EXPECT_EQ(AudioStorage::audioFile("../victim"), std::nullopt);
    // The length of 3 keeps the NUL and the "b" in the string; without it the id would end at "a"
    // and be an ordinary one.
    EXPECT_EQ(AudioStorage::audioFile(std::string("a\0b", 3)), std::nullopt);
    AudioStorage::deleteRecording("../victim");
    EXPECT_FALSE(AudioStorage::writeRecording("../victim", AudioStorage::samplesToWAV({}, 16000)));
    EXPECT_FALSE(AudioStorage::writeRecording("/tmp/x", AudioStorage::samplesToWAV({}, 16000)));
    // Still there and still one byte long: neither the delete nor the write of a 44-byte file
    // reached it.
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_EQ(fs::file_size(victim), 1u);
}

TEST_F(AudioStorageTest, DeletesExactlyOneRecording)
{
    const fs::path audio = AudioStorage::audioDir();
    // Near misses: matching by prefix or by the bare id would take one of these along with R1.wav.
    for (const char* name : {"R1.wav", "R2.wav", "R1.wav.bak", "R1"}) touch(audio / name);
    AudioStorage::deleteRecording("R1");
    EXPECT_EQ(entriesOf(audio), (std::set<std::string>{"R2.wav", "R1.wav.bak", "R1"}));
    AudioStorage::deleteRecording("R1"); // already gone: nothing happens
    AudioStorage::deleteRecording("never-recorded");
    EXPECT_EQ(entriesOf(audio).size(), 3u);
}

// Everything set aside leaves an empty audio folder for the recordings made meanwhile, and names
// the records being deleted; what goes back goes beside them without that list, and what is
// removed leaves nothing beside the folder.
TEST_F(AudioStorageTest, EveryRecordingSetAsideLeavesAnEmptyFolderThenGoesBackOrGoes)
{
    populate();
    const auto everything = entriesOf(folder());
    const std::vector<std::string> deleted = {"R1", "R2"};
    AudioStorage::setAllAside(deleted);
    EXPECT_TRUE(entriesOf(folder()).empty());
    EXPECT_TRUE(AudioStorage::isAllSetAside());
    EXPECT_EQ(AudioStorage::recordsOfAllSetAside().records, deleted);

    // touch() makes no folder, so this also needs the audio folder to exist again. The name is not
    // one that populate() uses, so nothing clashes when the rest goes back.
    touch(folder() / "N.wav", "recorded meanwhile");
    EXPECT_TRUE(AudioStorage::putAllBack());
    auto withNew = everything;
    withNew.insert("N.wav");
    EXPECT_EQ(entriesOf(folder()), withNew);
    EXPECT_EQ(entriesOf(root / "Kestrane"), std::set<std::string>{"audio"});
    EXPECT_FALSE(AudioStorage::isAllSetAside());

    AudioStorage::setAllAside(deleted);
    // After the mark the list is present but empty. That differs from the nullopt further down,
    // where no list was given at all.
    AudioStorage::markAllSetAsideDeleted();
    EXPECT_EQ(AudioStorage::recordsOfAllSetAside().records, std::vector<std::string>{}) << "deleted once, never again";
    AudioStorage::removeAllSetAside();
    EXPECT_TRUE(entriesOf(folder()).empty());
    EXPECT_EQ(entriesOf(root / "Kestrane"), std::set<std::string>{"audio"});
    EXPECT_FALSE(AudioStorage::isAllSetAside());

    AudioStorage::setAllAside(std::nullopt);
    EXPECT_EQ(AudioStorage::recordsOfAllSetAside().records, std::nullopt) << "names none, as an earlier version's";
    EXPECT_EQ(AudioStorage::recordsOfAllSetAside().unreadable, "") << "and is no bad list";
}

TEST_F(AudioStorageTest, ARecordingSetAsideLeavesTheFolderThenComesBackOrGoes)
{
    const fs::path audio = AudioStorage::audioDir();
    for (const char* name : {"R1.wav", "R2.wav"}) touch(audio / name, name);
    EXPECT_TRUE(AudioStorage::setRecordingAside("R1"));
    EXPECT_EQ(entriesOf(audio), std::set<std::string>{"R2.wav"});
    // Reported as ids, without the ".wav" of the file name.
    EXPECT_EQ(AudioStorage::recordingsSetAside(), std::vector<std::string>{"R1"});

    EXPECT_TRUE(AudioStorage::putRecordingBack("R1"));
    EXPECT_EQ(entriesOf(audio), (std::set<std::string>{"R1.wav", "R2.wav"}));
    EXPECT_TRUE(AudioStorage::recordingsSetAside().empty());

    // A second time after the round trip: having been put back must not stop a recording from
    // being set aside again.
    EXPECT_TRUE(AudioStorage::setRecordingAside("R1"));
    AudioStorage::removeRecordingSetAside("R1");
    EXPECT_TRUE(AudioStorage::recordingsSetAside().empty());
    EXPECT_EQ(entriesOf(audio), std::set<std::string>{"R2.wav"});

    EXPECT_FALSE(AudioStorage::setRecordingAside("R1")) << "already gone";
    EXPECT_FALSE(AudioStorage::setRecordingAside("../R2"));
    // Nothing is set aside any more at this point, and that counts as success.
    EXPECT_TRUE(AudioStorage::removeRecordingsSetAside());
    EXPECT_EQ(entriesOf(root / "Kestrane"), std::set<std::string>{"audio"});
}

TEST_F(AudioStorageTest, CleanupRemovesOnlyEntriesCreatedStrictlyBeforeTheCutoff)
{
    const WallTimePoint newest = populate().newest;
    // The cutoff is the clock less 30 days. At newest + 29 days it lies a day before the newest
    // birth, and the entries were made moments apart, so all stay. At newest + 31 days it lies a
    // day after the newest, so all go.
    platform::ManualClock clock(newest + 29 * day);
    EXPECT_EQ(AudioStorage::cleanup(30, clock), 0);
    EXPECT_EQ(entriesOf(folder()).size(), 3u);

    clock.setWallNow(newest + 31 * day);
    EXPECT_EQ(AudioStorage::cleanup(30, clock), 3); // the file, the hidden file, the subfolder
    EXPECT_TRUE(entriesOf(folder()).empty());
    EXPECT_TRUE(fs::is_directory(folder()));
}

TEST_F(AudioStorageTest, CleanupKeepsAnEntryCreatedExactlyAtTheCutoff)
{
    touch(AudioStorage::audioDir() / "edge.wav");
    const WallTimePoint created = birthTime(folder() / "edge.wav");
    // Puts the cutoff exactly on the birth time, which is not yet before it; one microsecond more
    // tips the file over.
    platform::ManualClock clock(created + 30 * day);
    EXPECT_EQ(AudioStorage::cleanup(30, clock), 0);
    EXPECT_TRUE(fs::exists(folder() / "edge.wav"));

    clock.setWallNow(created + 30 * day + 1us);
    EXPECT_EQ(AudioStorage::cleanup(30, clock), 1);
    EXPECT_FALSE(fs::exists(folder() / "edge.wav"));
}

TEST_F(AudioStorageTest, CleanupWithZeroOrNegativeDays)
{
    const Births births = populate();
    // With zero days the cutoff is the clock's own time, here the birth of the oldest entry, and
    // the others were born no earlier.
    platform::ManualClock clock(births.oldest);
    EXPECT_EQ(AudioStorage::cleanup(0, clock), 0); // created at the very moment: not before it
    clock.setWallNow(births.newest + 1us);
    EXPECT_EQ(AudioStorage::cleanup(0, clock), 3);

    // The cleanup above emptied the folder, so the entries are made anew and the earlier bounds no
    // longer describe them.
    const WallTimePoint newest = populate().newest;
    clock.setWallNow(newest - 10 * day); // a clock behind the files: the cut-off is in their future
    // Negative days push the cutoff forward: newest - 10 days + 11 days is a day after the newest
    // entry.
    EXPECT_EQ(AudioStorage::cleanup(-11, clock), 3);

    populate(); // day counts beyond the time line saturate instead of overflowing
    EXPECT_EQ(AudioStorage::cleanup(std::numeric_limits<int>::min(), clock), 3);

    populate();
    // The opposite extreme puts the cutoff so far back that no entry is older.
    EXPECT_EQ(AudioStorage::cleanup(std::numeric_limits<int>::max(), clock), 0);
    EXPECT_EQ(entriesOf(folder()).size(), 3u);
}

TEST_F(AudioStorageTest, CleanupOfAMissingFolderCreatesItAndRemovesNothing)
{
    // The clock's starting time does not matter here, as there is no entry to compare it with.
    platform::ManualClock clock;
    EXPECT_EQ(AudioStorage::cleanup(30, clock), 0);
    EXPECT_TRUE(fs::is_directory(folder()));
}

} // namespace
} // namespace tarnwell
