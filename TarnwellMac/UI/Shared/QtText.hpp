#pragma once

#include <QString>

#include <string_view>

namespace tarnwell {

// UTF-8 text of the application's state as a Qt string.
inline QString qtText(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace tarnwell
