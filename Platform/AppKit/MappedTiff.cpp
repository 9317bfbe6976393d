#include "Platform/AppKit/MappedTiff.hpp"

#include "Platform/AppKit/MappedBytesDevice.hpp"

#include <QColorSpace>

#include <tiffio.h>

#include <algorithm>
#include <memory>

namespace platform {

namespace {

// The most of the image converted at once.
constexpr qsizetype stripBytes = 64 * 1024;

QIODevice& deviceOf(thandle_t handle)
{
    return *static_cast<QIODevice*>(handle);
}

tmsize_t readBytes(thandle_t handle, void* data, tmsize_t size)
{
    return deviceOf(handle).read(static_cast<char*>(data), size);
}

tmsize_t writeBytes(thandle_t handle, void* data, tmsize_t size)
{
    return deviceOf(handle).write(static_cast<const char*>(data), size);
}

toff_t seekTo(thandle_t handle, toff_t offset, int whence)
{
    QIODevice& device = deviceOf(handle);
    const qint64 base = whence == SEEK_CUR ? device.pos() : whence == SEEK_END ? device.size() : 0;
    const qint64 position = base + static_cast<qint64>(offset);
    return position >= 0 && device.seek(position) ? static_cast<toff_t>(position) : static_cast<toff_t>(-1);
}

int closeDevice(thandle_t)
{
    return 0;
}

toff_t sizeOf(thandle_t handle)
{
    return static_cast<toff_t>(deviceOf(handle).size());
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// Sets the tags of an image of `width` x `height` pixels, `samples` (3 or 4) 8-bit samples each,
// in strips of `rowsPerStrip` rows.
bool describe(TIFF* tiff, int width, int height, int samples, int rowsPerStrip)
{
    bool set = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) == 1 &&
               TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) == 1 &&
               TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
               TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples) == 1 &&
               TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) == 1 &&
               TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
               TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 1 &&
               TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rowsPerStrip)) == 1;
    if (samples == 4) {
        const uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
        set = set && TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, alpha) == 1;
    }
    return set;
}

// Sets the tags of `image`'s resolution, in dots a centimetre where it is a whole number of them,
// else in dots an inch, and of its colour space, where it has one.
bool describeAppearance(TIFF* tiff, const QImage& image)
{
    const int perMetreX = image.dotsPerMeterX();
    const int perMetreY = image.dotsPerMeterY();
    const bool inCentimetres = perMetreX % 100 == 0 && perMetreY % 100 == 0;
    const double perUnit = inCentimetres ? 0.01 : 0.0254; // metres
    bool set = TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, inCentimetres ? RESUNIT_CENTIMETER : RESUNIT_INCH) == 1 &&
               TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(perMetreX * perUnit)) == 1 &&
               TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(perMetreY * perUnit)) == 1;
    if (image.colorSpace().isValid()) {
        const QByteArray profile = image.colorSpace().iccProfile();
        set = set &&
              TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()), profile.constData()) == 1;
    }
    return set;
}

// The rows [`first`, `first` + `count`) of `image` in `format`, without copying them when they are
// in it already.
QImage rowsIn(const QImage& image, int first, int count, QImage::Format format)
{
    QImage rows(image.constScanLine(first), image.width(), count, image.bytesPerLine(), image.format());
    rows.setColorTable(image.colorTable());
    return rows.convertToFormat(format);
}

} // namespace

bool writeTiff(const QImage& image, QIODevice& output)
{
    if (image.isNull()) {
        return false;
    }
    const bool alpha = image.hasAlphaChannel();
    const QImage::Format format = alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    const int samples = alpha ? 4 : 3;
    const int rowsPerStrip =
        static_cast<int>(std::clamp<qsizetype>(stripBytes / (qsizetype(image.width()) * samples), 1, image.height()));
    // "m": libtiff is not to map the device, which is no file.
    const std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpen("clipboard image", "wm", &output, readBytes, writeBytes,
                                                                seekTo, closeDevice, sizeOf, nullptr, nullptr));
    if (!tiff || !describe(tiff.get(), image.width(), image.height(), samples, rowsPerStrip) ||
        !describeAppearance(tiff.get(), image)) {
        return false;
    }
    for (int first = 0; first < image.height(); first += rowsPerStrip) {
        const int count = std::min(rowsPerStrip, image.height() - first);
        const QImage rows = rowsIn(image, first, count, format);
        for (int row = 0; row < count; ++row) {
            // libtiff copies an uncompressed row as it is; its pointer is not const only by age.
            auto* line = const_cast<uchar*>(rows.constScanLine(row));
            if (TIFFWriteScanline(tiff.get(), line, static_cast<uint32_t>(first + row)) != 1) {
                return false;
            }
        }
    }
    // The last strip and the directory: closing writes them too, but tells nothing of a failure.
    return TIFFFlush(tiff.get()) == 1;
}

std::optional<MappedBytes> mappedTiff(const QImage& image)
{
    MappedBytesDevice output;
    output.open(QIODevice::ReadWrite);
    if (!writeTiff(image, output)) {
        return std::nullopt;
    }
    return output.take();
}

} // namespace platform
