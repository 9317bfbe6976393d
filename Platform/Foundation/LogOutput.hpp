#pragma once

#include "Platform/Foundation/LogEntry.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Where rendered log messages and console lines go: the system-log writer (standard error by
// default), standard output, and every installed capture. Writes are serialised so lines never
// interleave. A message or line longer than maximumMessageBytes is cut to its start (whole
// characters) followed by cutMarker, within that bound; the rest of it is never read.
class LogOutput {
public:
    // Far more than any message the system writes; a reply body a caller logs whole stops here.
    static constexpr std::size_t maximumMessageBytes = 16 * 1024;
    static constexpr std::string_view cutMarker = " [cut]";

    using Writer = std::function<void(std::string_view line)>;
    using EntryListener = std::function<void(const LogEntry&)>;
    using LineListener = std::function<void(std::string_view line)>;

    // Replaces where system-log lines (already ending in a newline) are written; an empty writer
    // restores standard error.
    static void setSystemLogWriter(Writer writer);

    static void emit(const LogEntry& entry);
    // `line` without its newline; it goes to standard output.
    static void emitConsoleLine(std::string_view line);

    // Listeners for captures; the id removes them again.
    static std::uint64_t addEntryListener(EntryListener listener);
    static std::uint64_t addLineListener(LineListener listener);
    static void removeListener(std::uint64_t id);

    // The start of `text` (whole characters) followed by cutMarker, within maximumMessageBytes.
    static std::string cutToBound(std::string_view text);

    // "2026-01-05 09:30:00.125 [com.tarnwell.core:overlay] <info> message"
    static std::string systemLogLine(const LogEntry& entry);
};

} // namespace platform
