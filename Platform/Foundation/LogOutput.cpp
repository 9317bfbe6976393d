/*
 * Passes log entries and console lines to their destinations through one process-wide router
 * guarded by a single mutex. An entry is cut to the bound, formatted as one line, given to the
 * system-log writer and then to the entry listeners; a console line goes to standard output and
 * then to the line listeners. Writer and listeners run with the mutex held, and it is not
 * recursive, so they must not call back into the functions that lock it.
 */
#include "Platform/Foundation/LogOutput.hpp"

#include "Platform/Foundation/Dates.hpp"
#include "Platform/Foundation/Text.hpp"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace platform {
namespace {

void writeToStandardError(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

struct Router {
    std::mutex mutex;
    LogOutput::Writer systemLog = writeToStandardError;
    std::map<std::uint64_t, LogOutput::EntryListener> entryListeners;
    std::map<std::uint64_t, LogOutput::LineListener> lineListeners;
    // Both kinds of listener draw their ids from this counter, so an id names one listener across
    // both maps and removeListener can erase from both.
    std::uint64_t nextId = 1;
};

Router& router()
{
    static Router instance;
    return instance;
}

} // namespace

std::string LogOutput::cutToBound(std::string_view text)
{
    // With the 16384-byte bound and the 6-byte marker, at most 16378 bytes of text are kept.
    return std::string(Text::prefixWithinBytes(text, maximumMessageBytes - cutMarker.size())) + std::string(cutMarker);
}

void LogOutput::setSystemLogWriter(Writer writer)
{
    auto& shared = router();
    const std::lock_guard lock(shared.mutex);
    // Calling an empty std::function throws, so an empty writer is replaced before it is stored.
    shared.systemLog = writer ? std::move(writer) : Writer(writeToStandardError);
}

void LogOutput::emit(const LogEntry& entry)
{
    if (entry.message.size() > maximumMessageBytes) {
        // The cut message fits the bound, so this recurses once, and it does so before the lock is
        // taken.
        emit(LogEntry{entry.level, entry.subsystem, entry.category, cutToBound(entry.message)});
        return;
    }
    const std::string line = systemLogLine(entry) + '\n';
    auto& shared = router();
    const std::lock_guard lock(shared.mutex);
    shared.systemLog(line);
    for (const auto& [id, listener] : shared.entryListeners) {
        listener(entry);
    }
}

void LogOutput::emitConsoleLine(std::string_view line)
{
    if (line.size() > maximumMessageBytes) {
        emitConsoleLine(cutToBound(line));
        return;
    }
    auto& shared = router();
    const std::lock_guard lock(shared.mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    for (const auto& [id, listener] : shared.lineListeners) {
        listener(line);
    }
}

std::uint64_t LogOutput::addEntryListener(EntryListener listener)
{
    auto& shared = router();
    const std::lock_guard lock(shared.mutex);
    const auto id = shared.nextId++;
    shared.entryListeners.emplace(id, std::move(listener));
    return id;
}

std::uint64_t LogOutput::addLineListener(LineListener listener)
{
    auto& shared = router();
    const std::lock_guard lock(shared.mutex);
    const auto id = shared.nextId++;
    shared.lineListeners.emplace(id, std::move(listener));
    return id;
}

void LogOutput::removeListener(std::uint64_t id)
{
    auto& shared = router();
    // Listeners are called under this mutex, so once this returns the removed one is not running
    // and gets no further calls.
    const std::lock_guard lock(shared.mutex);
    shared.entryListeners.erase(id);
    shared.lineListeners.erase(id);
}

std::string LogOutput::systemLogLine(const LogEntry& entry)
{
    return Dates::storageText(std::chrono::system_clock::now()) + " [" + entry.subsystem + ":" + entry.category +
           "] <" + std::string(to_string(entry.level)) + "> " + entry.message;
}

} // namespace platform
