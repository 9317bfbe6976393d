#pragma once

#include <QString>

#include <string_view>

namespace tarnwell {

// UTF-8 text of a view model as a Qt string.
inline QString qtString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace tarnwell
