#pragma once

// Images compared by their pixels, whatever their encodings, for the clipboard image tests.

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace desktop_test {

// `bytes` decoded, in one pixel layout whatever the encoding's; null when they do not decode.
inline QImage decodedImage(const std::vector<unsigned char>& bytes)
{
    return QImage::fromData(bytes.data(), static_cast<int>(bytes.size())).convertToFormat(QImage::Format_RGB32);
}

// The largest difference of one colour channel between two images of the same size.
inline int largestChannelDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* left = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* right = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            largest =
                std::max({largest, std::abs(qRed(left[x]) - qRed(right[x])),
                          std::abs(qGreen(left[x]) - qGreen(right[x])), std::abs(qBlue(left[x]) - qBlue(right[x]))});
        }
    }
    return largest;
}

} // namespace desktop_test
