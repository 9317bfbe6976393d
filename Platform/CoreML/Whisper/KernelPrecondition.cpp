/*
 * Prints the message and flushes it before abort(), which runs no exit handlers or destructors.
 */
#include "Platform/CoreML/Whisper/KernelPrecondition.hpp"

#include <cstdio>
#include <cstdlib>

namespace platform::whisper {

void abortOnBrokenPrecondition(const std::string& message)
{
    std::fprintf(stderr, "whisper kernel: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace platform::whisper
