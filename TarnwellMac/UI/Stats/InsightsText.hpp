#pragma once

#include "TarnwellCore/Sync/ServerStats.hpp"
#include "TarnwellMac/UI/Stats/LocalSyncStatus.hpp"

#include <chrono>
#include <cstdint>
#include <string>

// The Insights screen's texts that depend on its state.
namespace tarnwell::InsightsText {

inline constexpr std::string_view syncDisabledMessage = "History sync is turned off. Enable it in Account settings.";

// Under the "Unsynced" card while kept recordings wait: "1 recording waits for transcription",
// "<n> recordings wait for transcription"; nothing for none.
std::string awaitingTranscription(std::int64_t count);
// Beside it while recordings without text stay unsent for good: "1 recording without text is
// never uploaded", "<n> recordings without text are never uploaded"; nothing for none.
std::string nothingToUpload(std::int64_t count);
// "Avg Confidence": the average as whole percent, truncated ("87%").
std::string averageConfidence(double average);
// "Corrections": the rate as percent with one decimal ("12.5%").
std::string correctionRate(double rate);
// "Adapter": "v3", or "none" without a version.
std::string adapterVersion(const ServerStats& stats);
// The upload status line: nothing for idle, "Syncing...", "Synced <n> records" or the message.
std::string syncStatusLine(const LocalSyncStatus& status);
// The cascade footer: "Last checked: <elapsed> ago", the elapsed time in its largest whole unit
// ("12 sec", "5 min", "3 hr", "2 days"); a date in the future counts as 0 sec.
std::string lastChecked(std::chrono::system_clock::duration elapsed);

} // namespace tarnwell::InsightsText
