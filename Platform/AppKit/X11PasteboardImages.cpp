#include "Platform/AppKit/X11PasteboardImages.hpp"

#include "Platform/AppKit/MappedBytesDevice.hpp"
#include "Platform/AppKit/MappedTiff.hpp"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>

#include <algorithm>
#include <array>
#include <new>

namespace platform {

namespace {

// Lossless encodings an image is taken in, best first: PNG is the smallest.
constexpr std::array<std::string_view, 3> losslessImageTypes = {"image/png", "image/tiff", "image/bmp"};

// `target` under the name Qt's image plugins know it by (image/x-bmp is image/bmp); empty when it
// is no MIME type at all.
QByteArray canonicalType(std::string_view target)
{
    const QString name = QString::fromUtf8(target.data(), static_cast<qsizetype>(target.size()));
    const QMimeType type = QMimeDatabase().mimeTypeForName(name);
    return type.isValid() ? type.name().toUtf8() : QByteArray();
}

// The Qt format that writes `target`; empty when none does.
QByteArray writerFormat(std::string_view target)
{
    const QByteArray type = canonicalType(target);
    if (type.isEmpty()) {
        return {};
    }
    const QList<QByteArray> formats = QImageWriter::imageFormatsForMimeType(type);
    return formats.isEmpty() ? QByteArray() : formats.front();
}

// The image `reader` reads, into pixels mapped for it where the reader says beforehand what it
// will decode (readers fill an image of that size and format in place); null when it does not
// decode, is past the reader's allocation limit or cannot be mapped. `pixels` holds the image's
// pixels while the image is used.
QImage decodedImage(QImageReader& reader, MappedBytes& pixels)
{
    const QSize size = reader.size();
    const QImage::Format format = reader.imageFormat();
    QImage image;
    if (size.isValid() && format != QImage::Format_Invalid) {
        const auto bitsPerPixel = static_cast<qsizetype>(QImage::toPixelFormat(format).bitsPerPixel());
        const qsizetype bytesPerLine = (size.width() * bitsPerPixel + 31) / 32 * 4; // QImage's own row alignment
        const qsizetype bytes = bytesPerLine * size.height();
        const qsizetype limit = QImageReader::allocationLimit(); // MiB; 0 for none
        if (limit > 0 && bytes > limit * 1024 * 1024) {
            return QImage(); // as the reader itself refuses it
        }
        try {
            pixels = MappedBytes(static_cast<std::size_t>(bytes));
        } catch (const std::bad_alloc&) {
            return QImage();
        }
        image = QImage(pixels.data(), size.width(), size.height(), bytesPerLine, format);
    }
    return reader.read(&image) ? image : QImage();
}

} // namespace

int losslessImageRank(std::string_view target)
{
    const QByteArray type = canonicalType(target);
    const auto found = std::ranges::find(losslessImageTypes, std::string_view(type.constData(), type.size()));
    return found == losslessImageTypes.end() ? 0 : static_cast<int>(losslessImageTypes.end() - found);
}

bool madeImageTarget(std::string_view target)
{
    return !writerFormat(target).isEmpty();
}

std::string imageEncoding(std::string_view target)
{
    return writerFormat(target).toStdString();
}

std::optional<MappedBytes> reencodedImage(std::span<const unsigned char> source, std::string_view target)
{
    const QByteArray format = writerFormat(target);
    QByteArray encoded = QByteArray::fromRawData(reinterpret_cast<const char*>(source.data()),
                                                 static_cast<qsizetype>(source.size()));
    QBuffer input(&encoded);
    QImageReader reader(&input);
    MappedBytes pixels;
    const QImage image = decodedImage(reader, pixels);
    if (format.isEmpty() || image.isNull()) {
        return std::nullopt;
    }
    if (canonicalType(target) == "image/tiff") {
        return mappedTiff(image); // Qt's writer would copy much of the image into the heap
    }
    MappedBytesDevice output;
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, format);
    if (!writer.write(image)) {
        return std::nullopt;
    }
    return output.take();
}

} // namespace platform
