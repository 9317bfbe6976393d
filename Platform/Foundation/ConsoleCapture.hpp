#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Collects every `Console` line written while it is alive (from any thread), for tests.
// Lines still reach standard output.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::vector<std::string> lines() const;
    // True when some line contains `fragment`.
    bool contains(std::string_view fragment) const;
    void clear();

private:
    // On the heap: the thread checker learns that a mutex is gone only when its memory is freed,
    // and a capture on a test's stack would take over the lock-order history of whatever mutex an
    // earlier test of the same process kept at that address.
    std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
    std::vector<std::string> lines_;
    std::uint64_t listener_ = 0;
};

} // namespace platform
