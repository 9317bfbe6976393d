#pragma once

#include "TarnwellMac/UI/Settings/StateColour.hpp"

#include <QString>

#include <string_view>

class QBoxLayout;
class QFrame;
class QLabel;
class QWidget;

// The layout the permissions, shortcuts and speech-model screens share: a column 480 to 600 points
// wide with a header, dividers, content rows with a 28-point icon column, and a one-line footer.
namespace tarnwell::SettingsScreenLayout {

inline constexpr int minimumWidth = 480;
inline constexpr int maximumWidth = 600;
inline constexpr int margin = 16; // the framework's default margin
inline constexpr int iconColumnWidth = 28;

// Text sizes, in pixels.
inline constexpr int captionSize = 11;
inline constexpr int bodySize = 13;
inline constexpr int headlineSize = 13;
inline constexpr int title3Size = 18;
inline constexpr int title2Size = 22;

QString colourName(StateColour colour);
// A caption-sized line in the secondary colour.
QString captionStyle();

// The stand-in glyph of a named system icon; empty for a name without one.
QString symbol(std::string_view systemName);
// A label showing the named system icon's stand-in glyph at `pixelSize`, in `colour`.
QLabel* icon(std::string_view systemName, int pixelSize, StateColour colour, QWidget* parent);
void setIconColour(QLabel& icon, int pixelSize, StateColour colour);

// Sets up `screen` as the shared column and returns it as a vertical layout without spacing.
QBoxLayout* column(QWidget& screen);
// The header row: the blue icon, the headline title over the caption subtitle ("title" and
// "subtitle"), then a flexible space. Returns its row so a screen can add trailing controls.
QBoxLayout* header(QBoxLayout& column, std::string_view systemIcon, std::string_view title, std::string_view subtitle);
// A horizontal divider, inset from the leading edge by `inset`.
QFrame* divider(QBoxLayout& column, int inset = 0);
// The footer row: an icon ("footerIcon") and one caption line ("footer").
QBoxLayout* footer(QBoxLayout& column, std::string_view systemIcon, StateColour iconColour, std::string_view text);

} // namespace tarnwell::SettingsScreenLayout
