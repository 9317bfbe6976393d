#pragma once

#include <string>

namespace platform::whisper {

// A kernel called with arguments that break what it needs (shapes, strides, an instruction set
// this processor lacks). Kernels that run inside a parallel task cannot throw: an exception
// leaving a task would end the pool's call while the other workers still run the caller's loop
// body. So those stop the process with `message` on the standard error; kernels called from
// outside a task throw std::invalid_argument(message) instead.
[[noreturn]] void abortOnBrokenPrecondition(const std::string& message);

} // namespace platform::whisper
