#pragma once

#include "Platform/AppKit/MappedBytes.hpp"

#include <QIODevice>

namespace platform {

// A device over MappedBytes of its own, as QBuffer is over a QByteArray: what Qt's image writers
// write goes to a mapping rather than a heap. Random access, as the TIFF writer needs; a write past
// the end grows the bytes, one at a seek past the end leaves zeros between.
class MappedBytesDevice : public QIODevice {
public:
    MappedBytesDevice() = default;

    // The bytes written; the device is left empty and closed.
    MappedBytes take();

    qint64 size() const override;

protected:
    // -1 when the bytes cannot grow to hold `data`, nothing written.
    qint64 writeData(const char* data, qint64 size) override;
    qint64 readData(char* data, qint64 size) override;

private:
    MappedBytes bytes_;
};

} // namespace platform
