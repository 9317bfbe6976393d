#include "TarnwellMac/App/LogRedirection.hpp"

#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/Dates.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"
#include "Platform/Foundation/LogOutput.hpp"
#include "Platform/Foundation/Paths.hpp"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace tarnwell::LogRedirection {
namespace {

// The date as the redirection line shows it: "2026-01-05 09:30:00 +0000".
std::string dateText(platform::Clock::WallTimePoint now)
{
    return platform::Dates::storageText(now).substr(0, 19) + " +0000";
}

void writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Points standard error at the log. System-log lines keep going, once, where standard error
// pointed before (the session's journal under a desktop); that descriptor stays open for the
// rest of the process. False when standard error could not be pointed at the log.
bool redirectStandardError(int log)
{
    const int original = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (::dup2(log, STDERR_FILENO) < 0) {
        if (original >= 0) {
            ::close(original);
        }
        return false;
    }
    if (original >= 0) {
        platform::LogOutput::setSystemLogWriter([original](std::string_view line) { writeAll(original, line); });
    }
    return true;
}

} // namespace

std::filesystem::path logFolder(const std::filesystem::path& applicationSupport)
{
    return applicationSupport / "Kestrane" / "logs";
}

std::filesystem::path logFile(const std::filesystem::path& applicationSupport)
{
    return logFolder(applicationSupport) / "kestrane.log";
}

std::filesystem::path previousLogFile(const std::filesystem::path& applicationSupport)
{
    return logFolder(applicationSupport) / "kestrane.log.1";
}

void rotateIfNeeded(const std::filesystem::path& applicationSupport)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(logFile(applicationSupport), error);
    if (error || size <= rotationThresholdBytes) {
        return;
    }
    std::filesystem::remove(previousLogFile(applicationSupport), error);
    std::filesystem::rename(logFile(applicationSupport), previousLogFile(applicationSupport), error);
}

Outcome redirectOutputToLogFile(const std::filesystem::path& applicationSupport, platform::Clock::WallTimePoint now)
{
    // The log names the user's applications and carries their errors: owner-only, like the rest of
    // the data; logs from older runs are tightened too.
    try {
        platform::Paths::createPrivateDirectories(logFolder(applicationSupport));
    } catch (const std::filesystem::filesystem_error&) {
        return Outcome::notRedirected;
    }
    rotateIfNeeded(applicationSupport);

    const auto path = logFile(applicationSupport);
    const platform::FileDescriptor log(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                                    static_cast<mode_t>(platform::Paths::privateFilePermissions)));
    if (!log.isOpen()) {
        return Outcome::notRedirected;
    }
    std::error_code ignored;
    platform::Paths::restrictToOwner(path, ignored);
    platform::Paths::restrictToOwner(previousLogFile(applicationSupport), ignored);
    std::fflush(stdout);
    std::fflush(stderr);
    if (::dup2(log.get(), STDOUT_FILENO) < 0) {
        return Outcome::notRedirected;
    }
    const bool standardErrorRedirected = redirectStandardError(log.get());
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    if (standardErrorRedirected) {
        std::setvbuf(stderr, nullptr, _IOLBF, BUFSIZ);
        platform::Console::write("[log] stdout+stderr redirected to " + path.string() + " at " + dateText(now));
        return Outcome::bothStreams;
    }
    platform::Console::write("[log] stdout redirected to " + path.string() + " at " + dateText(now) +
                             " — stderr redirect failed");
    return Outcome::standardOutputOnly;
}

} // namespace tarnwell::LogRedirection
