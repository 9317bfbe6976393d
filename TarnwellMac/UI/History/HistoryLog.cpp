/*
 * Creates the logger on the first call and returns that one instance from then on.
 */
#include "TarnwellMac/UI/History/HistoryLog.hpp"

namespace tarnwell {

const platform::Logger& historyLog()
{
    static const platform::Logger log("com.tarnwell.core", "history");
    return log;
}

} // namespace tarnwell
