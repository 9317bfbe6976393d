#pragma once

#include "Platform/Runtime/Clock.hpp"

#include <cstdint>
#include <filesystem>

// Sends the process's standard output and standard error into "<data>/Kestrane/logs/kestrane.log"
// once per run, after moving a log larger than 5 MiB aside as "kestrane.log.1".
namespace tarnwell::LogRedirection {

inline constexpr std::uintmax_t rotationThresholdBytes = 5'242'880;

enum class Outcome {
    notRedirected, // no log folder or no file: output stays where it was
    bothStreams,
    standardOutputOnly, // standard error could not be pointed at the file
};

std::filesystem::path logFolder(const std::filesystem::path& applicationSupport);
std::filesystem::path logFile(const std::filesystem::path& applicationSupport);
std::filesystem::path previousLogFile(const std::filesystem::path& applicationSupport);

// Moves the log aside when it is larger than the threshold (equal stays), replacing any earlier
// previous generation. Every failure is ignored: the current file then keeps growing.
void rotateIfNeeded(const std::filesystem::path& applicationSupport);

// Creates the log folder (owner-only, like the log files), rotates, then points descriptors 1 and 2 at the log (append mode) with
// dup2, so a failure leaves the old streams open rather than closed. Both streams become
// line-buffered. System-log lines keep going to the standard error the process started with, so
// they are not copied into the file. Prints the "[log] ..." line that opens the run's part of the
// file. Call once, early, on the main thread; never throws.
Outcome redirectOutputToLogFile(const std::filesystem::path& applicationSupport, platform::Clock::WallTimePoint now);

} // namespace tarnwell::LogRedirection
