#pragma once

#include <filesystem>

namespace testsupport {

// The checkout the tests were built from, for the files they read in place (golden outputs,
// reference scripts). Kept out of the test programs' compile flags so that their objects do not
// depend on where the checkout lies, and a compiler cache serves another clone of it.
std::filesystem::path sourceFolder();

} // namespace testsupport
