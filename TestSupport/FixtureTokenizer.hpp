#pragma once

#include <filesystem>
#include <memory>

#include "Platform/Tokenizers/Tokenizer.hpp"

// The multilingual Whisper tokenizer the tests share, read in place from the fixtures folder that
// sits beside the checkout (../shared/fixtures).
namespace testsupport {

// The folder holding its "tokenizer.json" and "tokenizer_config.json".
std::filesystem::path fixtureTokenizerFolder();

// The tokenizer that folder describes, built in strict mode. Throws what
// platform::AutoTokenizer::fromFolder throws when the folder is missing or unreadable.
std::unique_ptr<platform::Tokenizer> loadFixtureTokenizer();

} // namespace testsupport
