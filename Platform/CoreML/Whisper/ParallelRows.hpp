#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// Splits [0, count) into contiguous chunks run on short-lived threads. Used for the
// element-wise kernels between matrix products, which OpenBLAS does not cover.
void parallelRows(std::size_t count, std::size_t minimumPerThread,
                  const std::function<void(std::size_t begin, std::size_t end)>& body);

}  // namespace platform
