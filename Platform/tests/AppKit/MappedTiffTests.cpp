#include "Platform/AppKit/MappedTiff.hpp"
#include "Platform/AppKit/X11PasteboardImages.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>

#include <span>

namespace {

// A buffer whose writes fail once they would reach past `capacity` bytes, as a device that cannot
// grow any more.
class FullBuffer final : public QBuffer {
public:
    explicit FullBuffer(qint64 capacity) : capacity_(capacity) {}

protected:
    qint64 writeData(const char* data, qint64 size) override
    {
        return pos() + size > capacity_ ? -1 : QBuffer::writeData(data, size);
    }

private:
    qint64 capacity_;
};

QImage gradient(QImage::Format format)
{
    QImage image(37, 23, format);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixelColor(x, y, QColor(x * 6, y * 11, (x + y) * 4, 200));
        }
    }
    return image;
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

QImage read(std::span<const unsigned char> bytes)
{
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    QImageReader reader(&buffer, "tiff");
    return reader.read();
}

} // namespace

// A screenshot's TIFF, made from the PNG the clipboard holds, says what the PNG said of its size on
// paper and of its colours: its resolution and its colour space's profile, as Qt's own writer kept.
TEST(MappedTiffTests, ATiffKeepsTheImagesResolutionAndColourSpace)
{
    const struct {
        const char* why;
        int dotsPerMetre;
        QColorSpace colourSpace;
    } cases[] = {
        {"300 dpi, Display P3: not a whole number of dots a centimetre", 11811, QColorSpace(QColorSpace::DisplayP3)},
        {"100 dots a centimetre, sRGB", 10000, QColorSpace(QColorSpace::SRgb)},
        {"72 dpi, Adobe RGB", 2835, QColorSpace(QColorSpace::AdobeRgb)},
        {"no colour space: no profile", 3780, QColorSpace()},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        QImage image = gradient(QImage::Format_RGB32);
        image.setDotsPerMeterX(row.dotsPerMetre);
        image.setDotsPerMeterY(row.dotsPerMetre);
        image.setColorSpace(row.colourSpace);
        const QByteArray source = png(image);

        const auto tiff = platform::reencodedImage(std::span(reinterpret_cast<const unsigned char*>(source.constData()),
                                                             static_cast<std::size_t>(source.size())),
                                                   "image/tiff");

        ASSERT_TRUE(tiff);
        const QImage back = read(std::span(tiff->data(), tiff->size()));
        ASSERT_FALSE(back.isNull());
        EXPECT_EQ(back.dotsPerMeterX(), row.dotsPerMetre);
        EXPECT_EQ(back.dotsPerMeterY(), row.dotsPerMetre);
        EXPECT_EQ(back.colorSpace().isValid(), row.colourSpace.isValid());
        if (row.colourSpace.isValid()) {
            EXPECT_EQ(back.colorSpace(), row.colourSpace);
        }
        EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), image.convertToFormat(QImage::Format_RGB32));
    }
}

// libtiff writes the last strip and the directory, without which no reader opens the TIFF, as it
// closes it, and closing tells nothing of a failed write: a write failing there, or before, makes no
// TIFF at all.
TEST(MappedTiffTests, AFailedWriteMakesNoTiffTheLastIncluded)
{
    const QImage image = gradient(QImage::Format_ARGB32);
    QBuffer whole;
    whole.open(QIODevice::ReadWrite);
    ASSERT_TRUE(platform::writeTiff(image, whole));
    const qint64 size = whole.size();
    ASSERT_FALSE(read(std::span(reinterpret_cast<const unsigned char*>(whole.data().constData()),
                                static_cast<std::size_t>(size)))
                     .isNull());
    const struct {
        const char* why;
        qint64 capacity;
    } cases[] = {
        {"the directory's last bytes, written as the TIFF closes", size - 1},
        {"the last strip, written as the TIFF closes", size / 2},
        {"the header", 4},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        FullBuffer full(row.capacity);
        full.open(QIODevice::ReadWrite);
        EXPECT_FALSE(platform::writeTiff(image, full));
    }
}
