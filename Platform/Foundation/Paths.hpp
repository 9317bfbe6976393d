#pragma once

#include "Platform/Foundation/Env.hpp"

#include <filesystem>

namespace platform::Paths {

// The user's home folder: $HOME, else the password database entry.
std::filesystem::path home(const Env& env = Env::process());

// Where the application keeps its data: $TARNWELL_DATA_ROOT when set (tests and portable runs),
// else $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path applicationSupport(const Env& env = Env::process());

// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configHome(const Env& env = Env::process());

// $TMPDIR, else /tmp.
std::filesystem::path temporary(const Env& env = Env::process());

} // namespace platform::Paths
