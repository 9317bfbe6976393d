/*
 * Runs a body over a row range, giving the first chunk to the calling thread and the others to
 * jthreads. These join when the vector is destroyed, so the call returns only once all rows are
 * done.
 */
#include "Platform/CoreML/Whisper/ParallelRows.hpp"

#include <algorithm>
#include <thread>
#include <vector>

namespace platform {

void parallelRows(std::size_t count, std::size_t minimumPerThread,
                  const std::function<void(std::size_t, std::size_t)>& body) {
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads =
      std::clamp<std::size_t>(count / std::max<std::size_t>(minimumPerThread, 1), 1, hardware);
  if (threads == 1) {
    body(0, count);
    return;
  }
  const std::size_t chunk = (count + threads - 1) / threads;
  std::vector<std::jthread> workers;
  workers.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) {
    const std::size_t begin = std::min(count, t * chunk);
    const std::size_t end = std::min(count, begin + chunk);
    // With 5 rows and 4 threads a chunk is 2, so the last range is empty and gets no thread.
    if (begin < end) {
      workers.emplace_back([&body, begin, end] { body(begin, end); });
    }
  }
  body(0, std::min(count, chunk));
}

}  // namespace platform
