#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace testsupport {

// Runs `work` on a thread of its own and waits up to `limit` for it to end. Where it has not, it
// is taken to wait on the named pipe `pipe` (an open for reading waits for a writer, a read for
// data): the pipe is opened for writing and closed, so that it goes on to the end of an empty
// pipe, and it is waited for. Returns whether it ended within `limit`, so that a test of code
// that must not wait on a pipe fails within its own bound instead of hanging.
bool endsWithinOrPipeReleased(std::chrono::milliseconds limit, const std::filesystem::path& pipe,
                              const std::function<void()>& work);

} // namespace testsupport
