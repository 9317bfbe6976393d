#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Tiny Qwen2 models for the clean-up engine's tests, written at test time from the real Qwen2
// vocabulary (the vocabulary-only GGUF of the pinned llama.cpp source) with llama.cpp's own GGUF
// writer. One layer, a 16-wide residual stream, small random layer weights; on top of that a
// scripted next-token table: each scripted token's embedding is a basis vector and the output
// rows point from it to its successor, so greedy decoding follows the table from the prompt's
// last token whatever the rest of the prompt says.
namespace tarnwell::test::TinyQwenModel {

using Token = std::int32_t;

// The vocabulary file; the tests skip when it is missing.
std::filesystem::path vocabularyFile();

// The token whose text in the vocabulary is exactly `text` (byte-level form: "Ġ" is a space,
// "Ċ" a line feed, "Ð" the byte 0xD0). Throws std::out_of_range when there is none.
Token tokenNamed(const std::string& text);
// The tokens of `text` as the engine's tokenizer makes them (special markers parsed).
std::vector<Token> tokenize(const std::string& text);

// Writes a model whose greedy continuation from each key is its value. At most 16 keys.
void write(const std::filesystem::path& file, const std::map<Token, Token>& next);

} // namespace tarnwell::test::TinyQwenModel
