/*
 * Builds the screen's short texts from plain values, holding no state. An empty string means there
 * is nothing to say, and InsightsView hides the two recording notes on it.
 */
#include "TarnwellMac/UI/Stats/InsightsText.hpp"

#include "TarnwellMac/UI/Shared/PercentText.hpp"
#include "TarnwellMac/UI/Stats/UsageFormat.hpp"

namespace tarnwell::InsightsText {

std::string averageConfidence(double average)
{
    return PercentText::wholePercentText(average);
}

// The rate is a fraction: 0.125 * 100 gives "12.5%".
std::string correctionRate(double rate)
{
    return UsageFormat::fixed(rate * 100, 1) + "%";
}

std::string adapterVersion(const ServerStats& stats)
{
    return stats.current_adapter_version ? "v" + std::to_string(*stats.current_adapter_version) : "none";
}

std::string awaitingTranscription(std::int64_t count)
{
    if (count <= 0) {
        return {};
    }
    return count == 1 ? "1 recording waits for transcription"
                      : std::to_string(count) + " recordings wait for transcription";
}

std::string nothingToUpload(std::int64_t count)
{
    if (count <= 0) {
        return {};
    }
    return count == 1 ? "1 recording without text is never uploaded"
                      : std::to_string(count) + " recordings without text are never uploaded";
}

std::string syncStatusLine(const LocalSyncStatus& status)
{
    // An error and a disabled sync both bring their own message, so they share a case.
    switch (status.kind) {
    case LocalSyncStatus::Kind::idle:
        return {};
    case LocalSyncStatus::Kind::syncing:
        return "Syncing...";
    case LocalSyncStatus::Kind::completed:
        return "Synced " + std::to_string(status.accepted) + " records";
    case LocalSyncStatus::Kind::error:
    case LocalSyncStatus::Kind::disabled:
        return status.message;
    }
    return {};
}

std::string lastChecked(std::chrono::system_clock::duration elapsed)
{
    using namespace std::chrono;
    // The type is spelled in full because the variable being declared already hides the name
    // `seconds` here.
    const auto seconds = std::max<std::int64_t>(0, duration_cast<std::chrono::seconds>(elapsed).count());
    struct Unit {
        std::int64_t seconds;
        const char* name;
    };
    // Must run from largest to smallest, since the first unit that fits is taken: 7,250 seconds is
    // under a day but over an hour, and 7,250 / 3,600 gives "2 hr". The one-second unit matches
    // even at 0, so the loop always returns.
    constexpr Unit units[] = {{86'400, "days"}, {3'600, "hr"}, {60, "min"}, {1, "sec"}};
    for (const Unit& unit : units) {
        if (seconds >= unit.seconds || unit.seconds == 1) {
            return "Last checked: " + std::to_string(seconds / unit.seconds) + " " + unit.name + " ago";
        }
    }
    return {};
}

} // namespace tarnwell::InsightsText
