#pragma once

#include <QIcon>

namespace tarnwell {

// The application's own icon, a white waveform on a blue disc, drawn at the sizes trays, window
// lists and launchers ask for. The installed TarnwellMac/Resources/tarnwell.svg is the same picture.
QIcon applicationIcon();

} // namespace tarnwell
