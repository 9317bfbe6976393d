/*
 * Checks the SHA-256 digest of files against published vectors, and the in-memory digest against
 * the one for a file with the same bytes.
 */
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Security/Sha256.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <system_error>

namespace platform {
namespace {

TEST(Sha256Tests, DigestsTheStandardVectorsAndRefusesAMissingFile)
{
    TemporaryDirectory folder("sha256");
    const auto digestOf = [&](const std::string& contents) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the digest reads the file.
        std::ofstream(folder / "f", std::ios::binary) << contents;
        return Sha256::hexDigestOfFile(folder / "f");
    };
    EXPECT_EQ(digestOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digestOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digestOf(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_THROW(Sha256::hexDigestOfFile(folder / "missing"), std::system_error);
    // The explicit length 3 keeps the zero byte, at which a plain literal would end.
    for (const auto& contents : {std::string(), std::string("abc"), std::string("a\0b", 3)}) {
        EXPECT_EQ(Sha256::hexDigest(contents), digestOf(contents)) << "bytes in memory digest as the same file";
    }
}

} // namespace
} // namespace platform
