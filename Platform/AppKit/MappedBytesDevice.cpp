/*
 * Serves QIODevice's read and write hooks from a MappedBytes, at the device's current position.
 * take() closes the device and hands the bytes over without copying them.
 */
#include "Platform/AppKit/MappedBytesDevice.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace platform {

MappedBytes MappedBytesDevice::take()
{
    close();
    return std::exchange(bytes_, MappedBytes());
}

qint64 MappedBytesDevice::size() const
{
    return static_cast<qint64>(bytes_.size());
}

qint64 MappedBytesDevice::writeData(const char* data, qint64 size)
{
    // QIODevice advances the position after this returns, so pos() is still where the write
    // starts.
    const auto at = static_cast<std::size_t>(pos());
    const auto count = static_cast<std::size_t>(size);
    if (count == 0) {
        return 0;
    }
    // With 10 bytes held, writing 4 at position 8 grows them to 12; at position 6 it overwrites in
    // place.
    if (at + count > bytes_.size()) {
        try {
            bytes_.resize(at + count);
        } catch (const std::bad_alloc&) {
            setErrorString(QStringLiteral("out of memory"));
            return -1;
        }
    }
    std::memcpy(bytes_.data() + at, data, count);
    return size;
}

qint64 MappedBytesDevice::readData(char* data, qint64 size)
{
    // A position past the end is pulled back to it, so the subtraction below cannot wrap around.
    const auto at = std::min(static_cast<std::size_t>(pos()), bytes_.size());
    const auto count = std::min(static_cast<std::size_t>(size), bytes_.size() - at);
    if (count == 0) {
        return 0;
    }
    std::memcpy(data, bytes_.data() + at, count);
    return static_cast<qint64>(count);
}

} // namespace platform
