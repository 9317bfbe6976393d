#pragma once

#include <QIcon>

#include <string_view>

namespace tarnwell {

// The desktop icon standing in for a named system image ("gearshape", "clock.fill"...): the icon
// theme's closest icon where the desktop has a theme, else a standard icon of the widget style.
// An unknown name gives an empty icon.
QIcon systemImage(std::string_view name);

} // namespace tarnwell
