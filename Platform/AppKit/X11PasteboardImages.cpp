#include "Platform/AppKit/X11PasteboardImages.hpp"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>

#include <algorithm>
#include <array>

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

std::optional<std::vector<unsigned char>> reencodedImage(std::span<const unsigned char> source,
                                                         std::string_view target)
{
    const QByteArray format = writerFormat(target);
    QByteArray encoded = QByteArray::fromRawData(reinterpret_cast<const char*>(source.data()),
                                                 static_cast<qsizetype>(source.size()));
    QBuffer input(&encoded);
    QImageReader reader(&input);
    const QImage image = reader.read();
    if (format.isEmpty() || image.isNull()) {
        return std::nullopt;
    }
    QByteArray bytes;
    QBuffer output(&bytes);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, format);
    if (!writer.write(image)) {
        return std::nullopt;
    }
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

} // namespace platform
