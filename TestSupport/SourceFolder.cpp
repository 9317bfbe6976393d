/*
 * Returns the path compiled in as TARNWELL_SOURCE_DIR, fixed at build time.
 */
#include "TestSupport/SourceFolder.hpp"

namespace testsupport {

std::filesystem::path sourceFolder()
{
    return TARNWELL_SOURCE_DIR;
}

} // namespace testsupport
