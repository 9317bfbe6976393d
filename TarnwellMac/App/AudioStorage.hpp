#pragma once

#include "Platform/Runtime/Clock.hpp"
#include "TarnwellMac/App/DeletedRecordsList.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The recording of every stored dictation: "<Application Support>/Kestrane/audio/<record id>.wav".
// The file system is the only store; every function runs on the caller's thread, and file-system
// failures are swallowed (the callers log what they need) unless a function says otherwise.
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

// A deletion takes recordings out of the audio folder before their records go, so that a kill
// in between never leaves a recording without its record for the next start to take in as
// interrupted; the start finishes what such a deletion began (see InterruptedRecordings).

// Moves the audio folder aside, in one step, into a hidden folder beside it, and makes a new,
// empty one; then writes into the folder set aside that the deletion is of the records `deletedIds`
// (see recordsOfAllSetAside). Throws std::filesystem::filesystem_error when the folder cannot be
// moved: nothing moved then. Without ids, or when they cannot be written, the folder names none,
// as an earlier version's did.
void setAllAside(const std::optional<std::vector<std::string>>& deletedIds);
// Puts what setAllAside moved back into the audio folder, entry by entry beside what it holds now,
// and drops the ids it wrote; true when all went back. An entry that cannot go back stays aside.
bool putAllBack();
// Writes beside what setAllAside moved that its records are deleted: it names none from then on.
// A failure is ignored: the records it names are then only deleted again.
void markAllSetAsideDeleted();
// Removes what setAllAside moved, the ids it wrote last, so that a removal cut short still names
// them. Throws std::filesystem::filesystem_error when something of it cannot be removed.
void removeAllSetAside();
// Whether anything setAllAside moved is still aside: a deletion of every record was cut short.
bool isAllSetAside();
// The ids setAllAside wrote beside what it moved (none after markAllSetAsideDeleted); none when it
// wrote no list (an earlier version's folder, or one whose list could not be written), and none,
// with the reason, when the entry in the list's place is not a regular file of such a list (a
// folder, a named pipe, a symbolic link, a file that cannot be read, garbled or over 64 MiB). The
// list is opened without waiting (a pipe) and without following a symbolic link.
DeletedRecordsList recordsOfAllSetAside();
// When what setAllAside moved was set aside: the last change of its folder's status, which the
// move sets; none when it cannot be read.
std::optional<platform::Clock::WallTimePoint> allSetAsideAt();

// Moves the record's file into a hidden folder beside the audio folder. False when the record has
// no file (or an id that cannot name one); throws std::filesystem::filesystem_error when its file
// is there but cannot be moved: it stays in place then.
bool setRecordingAside(std::string_view recordId);
// Moves the record's file back from where setRecordingAside put it; true when it is back.
bool putRecordingBack(std::string_view recordId);
// Removes the record's file from where setRecordingAside put it; a failure is ignored (the next
// start removes it).
void removeRecordingSetAside(std::string_view recordId);
// The ids of the recordings setRecordingAside moved and nothing removed since: deletions cut short.
std::vector<std::string> recordingsSetAside();
// Removes the folder setRecordingAside moves recordings into, with all it holds; true when it is
// gone.
bool removeRecordingsSetAside();

// Removes the entries whose file-system creation date lies strictly before now - days x 86 400 s
// and returns how many removals succeeded. Entries without a readable creation date are kept.
int cleanup(int olderThanDays, const platform::Clock& clock);

// 16-bit mono PCM WAV bytes with the canonical 44-byte header (see platform::WavFile::encodePcm16Mono).
// Throws platform::WavError only for audio beyond the 32-bit header fields (2^31 samples, or a rate
// of 2^31 Hz or more), which no recording reaches.
std::vector<std::uint8_t> samplesToWAV(std::span<const float> samples, std::uint32_t sampleRate);

} // namespace tarnwell::AudioStorage
