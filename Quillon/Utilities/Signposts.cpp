/*
 * Hands out one signposter per engine area; each accessor builds its own in a function-local
 * static, so construction is thread-safe and the returned reference stays valid until static
 * destruction at program exit.
 */
#include "Quillon/Utilities/Signposts.hpp"

namespace quillon::Signposts {

namespace {

constexpr const char* subsystem = "com.bracken.quillon";

} // namespace

const platform::Signposter& featureExtractor()
{
    static const platform::Signposter signposter{platform::Logger(subsystem, "FeatureExtractor")};
    return signposter;
}

const platform::Signposter& audioEncoding()
{
    static const platform::Signposter signposter{platform::Logger(subsystem, "AudioEncoding")};
    return signposter;
}

const platform::Signposter& transcribeTask()
{
    static const platform::Signposter signposter{platform::Logger(subsystem, "TranscribeTask")};
    return signposter;
}

} // namespace quillon::Signposts
