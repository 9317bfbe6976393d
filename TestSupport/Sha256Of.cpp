/*
 * Writes the bytes to a file in a temporary directory and digests that file; `scratch` must stay
 * alive until the digest is taken.
 */
#include "TestSupport/Sha256Of.hpp"

#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Security/Sha256.hpp"
#include "TestSupport/TestFiles.hpp"

namespace testsupport {

std::string sha256Of(const std::string& bytes)
{
    const platform::TemporaryDirectory scratch("sha256-of");
    writeFile(scratch / "bytes", bytes);
    return platform::Sha256::hexDigestOfFile(scratch / "bytes");
}

} // namespace testsupport
