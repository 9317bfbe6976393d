#pragma once

#include "Platform/Runtime/Clock.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The recording of every stored dictation: "<Application Support>/Kestrane/audio/<record id>.wav".
// The file system is the only store; every function runs on the caller's thread, and file-system
// failures are swallowed (the callers log what they need).
namespace tarnwell::AudioStorage {

// The audio folder, created owner-only (0700) with any missing parents on every access, and made
// owner-only when it exists (a failure is ignored).
std::filesystem::path audioDir();

// The file of a record: the audio folder joined with the id followed by ".wav". None for an id that
// cannot name a file inside the folder (it holds "/" or a NUL byte).
std::optional<std::filesystem::path> audioFile(std::string_view recordId);

// Writes a record's WAV bytes atomically (temporary file flushed to disk, then renamed into
// place), so a crash never leaves a truncated recording behind. Throws std::system_error saying
// why the file could not be written (EINVAL for an id that cannot name a file).
void storeRecording(std::string_view recordId, std::span<const std::uint8_t> wav);
// storeRecording, with false for any failure.
bool writeRecording(std::string_view recordId, std::span<const std::uint8_t> wav);

// The record's file as it is on disk, read whole; none when it cannot be read.
std::optional<std::vector<std::uint8_t>> readRecording(std::string_view recordId);

// The ids of the recordings in the audio folder: regular files named "<id>.wav" whose id is a
// UUID in the upper-case form a dictation gives its record. Other entries are left out.
std::vector<std::string> recordingIds();

// The time the record's file was last written; none when it cannot be read.
std::optional<platform::Clock::WallTimePoint> writtenAt(std::string_view recordId);

// Removes the hidden temporary files that writes of recordings cut short (a kill) left beside the
// recording they were to become, and returns how many removals succeeded. Only for a moment when
// no recording is being written: a write in progress would lose its file.
int removeInterruptedWrites();

// Removes the record's file; a missing file or a failed removal is ignored.
void deleteRecording(std::string_view recordId);

// Removes every entry of the audio folder (subfolders with their contents); the folder stays,
// empty. The folder is renamed aside first, in one step, so that a kill during the removal leaves
// no deleted recording where the next start would take it in as interrupted
// (removeInterruptedDeletion removes what was left aside). Where it cannot be renamed, its
// entries are removed one by one. Failures are ignored.
void deleteAll();

// Removes what a deleteAll cut short left aside; true when something was left and is gone.
bool removeInterruptedDeletion();

// Removes the entries whose file-system creation date lies strictly before now - days x 86 400 s
// and returns how many removals succeeded. Entries without a readable creation date are kept.
int cleanup(int olderThanDays, const platform::Clock& clock);

// 16-bit mono PCM WAV bytes with the canonical 44-byte header (see platform::WavFile::encodePcm16Mono).
// Throws platform::WavError only for audio beyond the 32-bit header fields (2^31 samples, or a rate
// of 2^31 Hz or more), which no recording reaches.
std::vector<std::uint8_t> samplesToWAV(std::span<const float> samples, std::uint32_t sampleRate);

} // namespace tarnwell::AudioStorage
