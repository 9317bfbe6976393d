/*
 * Checks where output goes once it is redirected, how an old log is rotated and which permissions
 * the files get. The redirection replaces the streams of the whole process, so it runs in a forked
 * child and the test runner keeps its own output. The child hands its outcome back as the exit
 * status, and the parent then reads the log, the previous log and the journal that stood in for
 * standard error. Files a test wants the redirection to find must exist before runChild is called.
 */
#include "TarnwellMac/App/LogRedirection.hpp"

#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/Logger.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/TestFiles.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

using testsupport::readFile;

// Writes 16 fill characters and then sets the length. A larger size pads with zero bytes, so a log
// of 5 MiB + 1 starts with 16 times 'c'; a size of 10 cuts the text to ten characters.
void writeSizedFile(const fs::path& path, std::uintmax_t size, char fill)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so its text is on file before
    // the resize.
    std::ofstream(path, std::ios::binary) << std::string(16, fill);
    fs::resize_file(path, size);
}

// The search moves on by one character, so overlapping matches count: "aa" is found twice in
// "aaa".
int countOf(const std::string& text, const std::string& fragment)
{
    int count = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
        ++count;
    }
    return count;
}

// Month, day, hour, minute and second all differ, so swapped fields would show in the expected
// first line.
constexpr auto launchTime = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{5} +
                            std::chrono::minutes{6} + std::chrono::seconds{7};

// Runs the redirection in a child process whose standard error starts on `journal`, prints one
// console line, one system-log line and one raw stderr line, then exits without flushing
// anything by hand: what reaches the files is what line buffering wrote.
int runChild(const fs::path& applicationSupport, const fs::path& journal)
{
    const pid_t child = ::fork();
    // The child has to end in _exit: leaving this block would carry on with the test in a second
    // process that shares the parent's temporary folder.
    if (child == 0) {
        // Truncating gives each child an empty journal, also when one test runs several.
        const int journalFd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(journalFd, STDERR_FILENO);
        ::close(journalFd);
        const auto outcome = LogRedirection::redirectOutputToLogFile(applicationSupport, launchTime);
        platform::Console::write("[App] console line");
        platform::Logger("com.tarnwell.core", "macApp").info("[Init] system-log line");
        std::fputs("raw stderr line\n", stderr);
        ::_exit(static_cast<int>(outcome));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gives -1, which no exit status can equal, so a crash fails the
    // comparison. An exit status keeps just the low eight bits, so outcomes must stay within 0 to
    // 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LogRedirectionTest : public ::testing::Test {
protected:
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order of declaration.
    platform::TemporaryDirectory root_;
    fs::path support_ = root_.path() / "support";
    fs::path journal_ = root_.path() / "journal.txt";
};

TEST_F(LogRedirectionTest, FirstRunCreatesTheLogAndStartsItWithTheRedirectionLine)
{
    ASSERT_EQ(runChild(support_, journal_), static_cast<int>(LogRedirection::Outcome::bothStreams));

    const auto log = readFile(LogRedirection::logFile(support_));
    const std::string expectedFirst = "[log] stdout+stderr redirected to " +
                                      LogRedirection::logFile(support_).string() + " at 2026-03-04 05:06:07 +0000\n";
    EXPECT_EQ(log.substr(0, expectedFirst.size()), expectedFirst);
    EXPECT_EQ(countOf(log, "[App] console line\n"), 1);
    EXPECT_EQ(countOf(log, "raw stderr line\n"), 1);
    EXPECT_FALSE(fs::exists(LogRedirection::previousLogFile(support_)));
}

TEST_F(LogRedirectionTest, SystemLogLinesGoOnceToTheOriginalStandardErrorAndNotIntoTheLog)
{
    ASSERT_EQ(runChild(support_, journal_), static_cast<int>(LogRedirection::Outcome::bothStreams));

    EXPECT_EQ(countOf(readFile(LogRedirection::logFile(support_)), "[Init] system-log line"), 0);
    // The journal is what standard error pointed to before the redirection; a count of exactly one
    // rules out a lost line as well as a doubled one.
    const auto journal = readFile(journal_);
    EXPECT_EQ(countOf(journal, "[Init] system-log line"), 1);
    EXPECT_EQ(countOf(journal, "[com.tarnwell.core:macApp]"), 1);
}

TEST_F(LogRedirectionTest, RotatesOnlyALogLargerThanFiveMebibytes)
{
    struct Case {
        std::uintmax_t size;
        bool rotates;
        const char* why;
    };
    const Case cases[] = {
        {LogRedirection::rotationThresholdBytes - 1, false, "below the threshold"},
        {LogRedirection::rotationThresholdBytes, false, "exactly 5 MiB is kept"},
        {LogRedirection::rotationThresholdBytes + 1, true, "one byte over moves it aside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The child of the case before left its own log here, and its size would spoil this case.
        fs::remove_all(support_);
        writeSizedFile(LogRedirection::logFile(support_), c.size, 'c');
        // Ten 'p' characters tell whether the older log was replaced: they survive when nothing
        // rotates and give way to the large file when it does.
        writeSizedFile(LogRedirection::previousLogFile(support_), 10, 'p');

        ASSERT_EQ(runChild(support_, journal_), static_cast<int>(LogRedirection::Outcome::bothStreams));

        const auto current = LogRedirection::logFile(support_);
        const auto previous = LogRedirection::previousLogFile(support_);
        if (c.rotates) {
            EXPECT_EQ(fs::file_size(previous), c.size);
            EXPECT_EQ(readFile(current).rfind("[log] stdout+stderr redirected to ", 0), 0u);
        } else {
            EXPECT_EQ(readFile(previous), std::string(10, 'p'));
            // Without rotation the new lines are appended: the file grows and still starts with
            // its 16 'c' characters.
            EXPECT_GT(fs::file_size(current), c.size);
            EXPECT_EQ(readFile(current).substr(0, 16), std::string(16, 'c'));
        }
    }
}

// The log carries what the user dictated into and the errors of every request: owner-only, also
// where an earlier run left it readable by others.
TEST_F(LogRedirectionTest, TheLogFolderAndItsFilesAreTheOwnersOnly)
{
    struct Case {
        const char* name;
        bool earlierRunLeftThemOpen;
    };
    const Case cases[] = {
        {"first run: created owner-only", false},
        {"folder 0755 and logs 0644 from an earlier run: tightened", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name becomes its folder, so a name must not contain a slash.
        const fs::path support = root_.path() / c.name;
        if (c.earlierRunLeftThemOpen) {
            writeSizedFile(LogRedirection::logFile(support), 16, 'c');
            writeSizedFile(LogRedirection::previousLogFile(support), 16, 'p');
            for (const auto& file : {LogRedirection::logFile(support), LogRedirection::previousLogFile(support)}) {
                // Set explicitly, because the mode a new file gets depends on the umask in force.
                fs::permissions(file, fs::perms(0644));
            }
            fs::permissions(LogRedirection::logFolder(support), fs::perms(0755));
        }
        ::umask(022);
        // The child inherits the umask set above. Under it a plain create would give 0755 folders
        // and 0644 files, so the stricter modes below must come from the redirection itself.
        ASSERT_EQ(runChild(support, journal_), static_cast<int>(LogRedirection::Outcome::bothStreams));

        EXPECT_EQ(fs::status(LogRedirection::logFolder(support)).permissions(), fs::perms(0700));
        EXPECT_EQ(fs::status(LogRedirection::logFile(support)).permissions(), fs::perms(0600));
        // A first run has no previous log whose mode could be read.
        if (c.earlierRunLeftThemOpen) {
            EXPECT_EQ(fs::status(LogRedirection::previousLogFile(support)).permissions(), fs::perms(0600));
        }
    }
}

TEST_F(LogRedirectionTest, LogFolderThatCannotBeCreatedLeavesOutputAlone)
{
    fs::create_directories(support_);
    // A plain file takes the name of a folder on the log's path, so creating that folder fails.
    std::ofstream(support_ / "Kestrane") << "a file where the folder belongs";

    EXPECT_EQ(runChild(support_, journal_), static_cast<int>(LogRedirection::Outcome::notRedirected));
    const auto journal = readFile(journal_);
    EXPECT_EQ(countOf(journal, "raw stderr line"), 1);
    EXPECT_EQ(countOf(journal, "[Init] system-log line"), 1);
}

} // namespace
} // namespace tarnwell
