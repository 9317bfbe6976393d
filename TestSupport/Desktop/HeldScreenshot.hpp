#pragma once

// A screenshot as the clipboard holds one copied in a GTK application, for the clipboard image
// tests and benchmarks.

#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/AppKit/X11PasteboardImages.hpp"

#include <QBuffer>
#include <QImage>

#include <array>
#include <string>

namespace desktop_test {

// A screenshot, 4K unless told otherwise: bands and gradients, compressible as a screenshot is, with
// every pixel told apart.
inline QImage screenshotImage(int width = 3840, int height = 2160)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            row[x] = qRgb(x * 255 / image.width(), ((x / 64) * 29 + (y / 90) * 37) % 256, y * 255 / image.height());
        }
    }
    return image;
}

// The targets GTK offers a copied image under, as it offers them.
inline constexpr std::array<const char*, 14> gtkImageTargets = {
    "image/png",       "image/jpeg",         "image/bmp",
    "image/x-bmp",     "image/x-MS-bmp",     "image/x-icon",
    "image/x-ico",     "image/x-win-bitmap", "image/vnd.microsoft.icon",
    "application/ico", "image/ico",          "image/icon",
    "text/ico",        "image/tiff"};

// `image` copied in a GTK application, as this process holds it once read: as PNG, with every other
// encoding it can make named as made from it.
inline platform::Pasteboard::Contents heldScreenshot(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    platform::Pasteboard::Contents contents = {
        platform::PasteboardRepresentation::bytes("image/png", std::string_view(png.constData(), png.size()))};
    for (const std::string target : gtkImageTargets) {
        if (target != "image/png" && platform::madeImageTarget(target)) {
            contents.push_back({.type = target, .dataType = target, .format = 8, .data = {}, .madeFrom = "image/png"});
        }
    }
    return contents;
}

} // namespace desktop_test
