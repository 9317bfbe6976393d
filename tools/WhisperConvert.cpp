// whisper-convert <checkpoint folder> <output folder> [--tokenizer <folder>]
// Converts a Hugging Face Whisper checkpoint into a variant folder of Core ML models.
#include "Platform/CoreML/Whisper/WhisperConverter.hpp"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--tokenizer")) {
        std::fprintf(stderr, "usage: whisper-convert <checkpoint folder> <output folder> [--tokenizer <folder>]\n");
        return 2;
    }
    try {
        platform::WhisperConverter converter{.checkpoint = argv[1], .tokenizerFolder = std::nullopt};
        if (argc == 5) converter.tokenizerFolder = argv[4];
        std::printf("%s\n", converter.convert(argv[2]).string().c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "whisper-convert: %s\n", error.what());
        return 1;
    }
}
