/*
 * Builds the logger on first call and returns that same one afterwards.
 */
#include "TarnwellMac/App/MacAppLog.hpp"

namespace tarnwell {

const platform::Logger& macAppLog()
{
    static const platform::Logger log("com.tarnwell.core", "macApp");
    return log;
}

} // namespace tarnwell
