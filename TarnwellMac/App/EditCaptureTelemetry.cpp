/*
 * Counts edit capture events in the user defaults and writes a log line for each. An event goes
 * through one of the two increment helpers: a plain integer under a fixed key, or a map of counts
 * split by end reason or edit shape. The counts live in the store passed in, with no copy kept
 * here; summaryText reads some of them back and changes nothing.
 */
#include "TarnwellMac/App/EditCaptureTelemetry.hpp"

#include "Platform/Foundation/Logger.hpp"

#include <cstdint>
#include <cstdio>

namespace tarnwell::EditCaptureTelemetry {

namespace {

const platform::Logger& log()
{
    static const platform::Logger logger("com.tarnwell.core", "editCapture");
    return logger;
}

std::int64_t increment(platform::UserDefaults& defaults, std::string_view counter)
{
    const std::int64_t total = defaults.integer(counter) + 1;
    defaults.set(counter, total);
    return total;
}

// A missing map, or a value of another shape, counts as empty.
void increment(platform::UserDefaults& defaults, std::string_view counter, const std::string& key)
{
    auto map = defaults.integerMap(counter).value_or(platform::UserDefaults::IntegerMap{});
    ++map[key];
    defaults.set(counter, map);
}

// Two decimals for the log, so 0.4567 gives "0.46"; no ratio gives "n/a".
std::string ratioText(std::optional<double> ratio)
{
    if (!ratio) {
        return "n/a";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", *ratio);
    return text;
}

} // namespace

void recordStarted(platform::UserDefaults& defaults)
{
    const std::int64_t total = increment(defaults, startedKey);
    log().info("[EditCapture] session started (total=%{public}ld)", total);
}

void recordTapUnavailable(platform::UserDefaults& defaults)
{
    const std::int64_t total = increment(defaults, tapUnavailableKey);
    log().notice("[EditCapture] keyDown tap unavailable — falling back to periodic-read-only activity detection "
                 "(total=%{public}ld)",
                 total);
}

// The ratio goes to the log alone; what is stored is the reason and, when there is one, the shape.
void recordEnded(platform::UserDefaults& defaults, EditCaptureEndReason reason, std::optional<double> ratio,
                 std::optional<EditCaptureEditShape> shape)
{
    increment(defaults, endedByReasonKey, to_string(reason));
    if (shape) {
        increment(defaults, ratioBucketsKey, to_string(*shape));
    }
    log().info("[EditCapture] session ended reason=%{public}s ratio=%{public}s shape=%{public}s", to_string(reason),
               ratioText(ratio), shape ? to_string(*shape) : std::string("n/a"));
}

void recordAborted(platform::UserDefaults& defaults, EditCaptureEndReason reason,
                   const std::optional<std::string>& detail)
{
    // With a detail the count goes under the joined key alone, so the total for one reason is its
    // plain key plus its detailed ones.
    increment(defaults, abortedByReasonKey, detail ? to_string(reason) + "." + *detail : to_string(reason));
    log().info("[EditCapture] session aborted before start, reason=%{public}s detail=%{public}s", to_string(reason),
               detail.value_or("n/a"));
}

std::string summaryText(const platform::UserDefaults& defaults)
{
    // Counts of 3 and 2 under two reasons give "5 completed". Aborted sessions have a map of their
    // own and are not part of the sum.
    std::int64_t completed = 0;
    for (const auto& [reason, count] :
         defaults.integerMap(endedByReasonKey).value_or(platform::UserDefaults::IntegerMap{})) {
        completed += count;
    }
    return "Sessions: " + std::to_string(defaults.integer(startedKey)) + " started, " + std::to_string(completed) +
           " completed";
}

} // namespace tarnwell::EditCaptureTelemetry
