#pragma once

// Bit-exact sound for a private server's pipe source (module-pipe-source), written by the test.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace platform::testing {

// Writes the float samples into the FIFO at `path` from a thread of its own: the pipe holds only
// 64 KiB, so the writer blocks until the server has read the rest. Stops early, quietly, when the
// FIFO cannot be opened or the server closes it.
inline std::jthread feedPipe(std::string path, std::vector<float> samples)
{
    return std::jthread([path = std::move(path), samples = std::move(samples)] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0) return;
        const auto* bytes = reinterpret_cast<const char*>(samples.data());
        std::size_t left = samples.size() * sizeof(float);
        while (left > 0) {
            const ssize_t written = ::write(fd, bytes, left);
            if (written <= 0) break;
            bytes += written;
            left -= static_cast<std::size_t>(written);
        }
        ::close(fd);
    });
}

} // namespace platform::testing
