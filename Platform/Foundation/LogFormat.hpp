#pragma once

#include "Platform/Foundation/LogArgument.hpp"

#include <span>
#include <string>
#include <string_view>

namespace platform {

// Renders a printf/os_log format with typed arguments. Understands flags, width and precision
// (including "*"), length modifiers, the conversions d i u x X o c f F e E g G s @ and "%%", and
// the os_log annotations {public}, {private} (rendered "<private>"), {bool} (true/false) and
// {BOOL} (YES/NO). A conversion that does not match its argument renders the argument's own
// text; a missing argument renders "<missing>"; surplus arguments are ignored.
std::string formatLogMessage(std::string_view format, std::span<const LogArgument> arguments);

} // namespace platform
