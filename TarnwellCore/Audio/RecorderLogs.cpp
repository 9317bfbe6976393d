/*
 * Builds the microphone's loggers as function-local statics, so each is constructed on its first
 * call and stays valid until the program ends.
 */
#include "TarnwellCore/Audio/RecorderLogs.hpp"

namespace tarnwell {
namespace {

constexpr const char* recorderLogSubsystem = "com.tarnwell.keyboard";

} // namespace

const platform::Logger& recorderAudioLog()
{
    static const platform::Logger log(recorderLogSubsystem, "audio");
    return log;
}

const platform::Logger& recorderInterruptLog()
{
    static const platform::Logger log(recorderLogSubsystem, "interruption");
    return log;
}

} // namespace tarnwell
