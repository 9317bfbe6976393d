#pragma once

#include <cstdint>
#include <string>

// The usage section's numbers as text. The digits never depend on the process locale: a decimal
// point is always ".".
namespace tarnwell::UsageFormat {

// Dollars: exactly 0 gives "$0"; below 0.01 four decimals ("$0.0040"); otherwise three ("$1.500").
std::string formatCost(double dollars);
// 0 gives "—"; above 999,999 "1.0M"; below 1,000 the plain integer; otherwise "1.0k".
std::string formatTokens(std::int64_t count);
// Exactly 0 gives "—"; from 3,600 "1.5 h"; from 60 "1.0 min"; otherwise whole seconds "59 s".
std::string formatSeconds(double seconds);
// formatTokens without the dash: 0 gives "0".
std::string formatWordCount(std::int64_t count);
// A plain integer: "1234".
std::string formatInteger(std::int64_t count);
// `value` with `decimals` digits after the point, rounded as printf's "%.<decimals>f" rounds.
std::string fixed(double value, int decimals);

} // namespace tarnwell::UsageFormat
