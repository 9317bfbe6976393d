/*
 * Locates the shared tokenizer's folder below TARNWELL_FIXTURES_DIR, a macro fixed when compiling,
 * and has AutoTokenizer load the tokenizer from there.
 */
#include "TestSupport/FixtureTokenizer.hpp"

#include "Platform/Tokenizers/AutoTokenizer.hpp"

namespace testsupport {

std::filesystem::path fixtureTokenizerFolder()
{
    return std::filesystem::path(TARNWELL_FIXTURES_DIR) / "whisper-tokenizer";
}

std::unique_ptr<platform::Tokenizer> loadFixtureTokenizer()
{
    return platform::AutoTokenizer::fromFolder(fixtureTokenizerFolder(), true);
}

} // namespace testsupport
