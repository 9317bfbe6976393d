// whisper-random-checkpoint <output folder> [--size tiny|base|small] [--width D] [--layers N]
//     [--heads H] [--seed S] [--float16]
// Writes a random-weight checkpoint in the Hugging Face layout for tests and benchmarks.
#include "Platform/CoreML/Whisper/WhisperCheckpointGenerator.hpp"

#include <cstdio>
#include <exception>
#include <string>

namespace {

// Returns the exit status as well, so main can leave with "return usage()"; 2 sets a wrong command
// line apart from the 1 of a failed run.
int usage()
{
    std::fprintf(stderr, "usage: whisper-random-checkpoint <output folder> [--size tiny|base|small] [--width D] "
                         "[--layers N] [--heads H] [--seed S] [--float16]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return usage();
    // Tiny is the starting point; options then change it in the order given.
    platform::WhisperCheckpointGenerator generator{.dimensions = *platform::WhisperDimensions::ofSize("tiny"),
                                                   .alignmentHeads = {}};
    try {
        for (int i = 2; i < argc; ++i) {
            const std::string option = argv[i];
            // The one option without a value, so it is handled before the check that a value
            // follows.
            if (option == "--float16") {
                generator.dtype = "F16";
                continue;
            }
            if (i + 1 >= argc) return usage();
            const std::string value = argv[++i];
            auto& d = generator.dimensions;
            if (option == "--size") {
                const auto size = platform::WhisperDimensions::ofSize(value);
                if (!size) return usage();
                // Replaces all the dimensions, including those set by earlier options: "--width 64
                // --size base" ends with base's width, while the reverse order keeps 64.
                d = *size;
            } else if (option == "--width") {
                // Text that doesn't start with a number makes stoll throw, which ends in status 1
                // rather than the usage text.
                d.width = std::stoll(value);
                // Keeps the feed-forward size in step with the width: 64 gives 256.
                d.encoderFeedForward = d.decoderFeedForward = 4 * d.width;
            } else if (option == "--layers") {
                d.encoderLayers = d.decoderLayers = std::stoll(value);
            } else if (option == "--heads") {
                d.encoderHeads = d.decoderHeads = std::stoll(value);
            } else if (option == "--seed") {
                generator.seed = std::stoull(value);
            } else {
                return usage();
            }
        }
        // The last layer's heads stand in for alignment heads, as in the real models.
        const auto& d = generator.dimensions;
        // Has to follow the option loop, since it depends on the final layer and head counts. It
        // takes every second head: 4 layers and 6 heads give (3, 0), (3, 2) and (3, 4).
        for (std::int64_t head = 0; head < d.decoderHeads; head += 2)
            generator.alignmentHeads.emplace_back(d.decoderLayers - 1, head);
        generator.write(argv[1]);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "whisper-random-checkpoint: %s\n", error.what());
        return 1;
    }
}
