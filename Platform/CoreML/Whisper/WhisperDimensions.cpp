/*
 * Fills, checks and serialises the set of sizes that the Whisper encoder and decoder are built
 * from. A config object passes through a strict integer read of its keys and then the range
 * checks, so the caller gets either a validated value or an exception. The reverse direction
 * writes the same keys, which lets a saved config be read back. The built-in sizes are assembled
 * directly and do not go through validate(), so a change to them has to keep the head split and
 * limits by hand.
 */
#include "Platform/CoreML/Whisper/WhisperDimensions.hpp"

#include <array>
#include <stdexcept>
#include <string>

namespace platform {

WhisperDimensions WhisperDimensions::fromHuggingFaceConfig(const nlohmann::json& config)
{
    // A float such as 384.0 or a quoted number is refused rather than converted. contains() is
    // false for a config that is not an object, so that case ends in the same error.
    const auto read = [&config](const char* key) {
        if (!config.contains(key) || !config.at(key).is_number_integer()) {
            throw std::runtime_error(std::string("missing integer field \"") + key + "\"");
        }
        return config.at(key).get<std::int64_t>();
    };
    // The initialisers run in the order written, so with several bad keys the exception names the
    // first one in this list.
    WhisperDimensions dimensions{
        .melBins = read("num_mel_bins"),
        .audioFrames = read("max_source_positions"),
        .width = read("d_model"),
        .encoderLayers = read("encoder_layers"),
        .encoderHeads = read("encoder_attention_heads"),
        .encoderFeedForward = read("encoder_ffn_dim"),
        .decoderLayers = read("decoder_layers"),
        .decoderHeads = read("decoder_attention_heads"),
        .decoderFeedForward = read("decoder_ffn_dim"),
        .vocabulary = read("vocab_size"),
        .textPositions = read("max_target_positions"),
    };
    dimensions.validate();
    return dimensions;
}

// model_type, activation_function and scale_embedding are constants that fromHuggingFaceConfig()
// does not read back; the other keys must match its names for a round trip to work.
nlohmann::json WhisperDimensions::toHuggingFaceConfig() const
{
    return {
        {"model_type", "whisper"},
        {"num_mel_bins", melBins},
        {"max_source_positions", audioFrames},
        {"d_model", width},
        {"encoder_layers", encoderLayers},
        {"encoder_attention_heads", encoderHeads},
        {"encoder_ffn_dim", encoderFeedForward},
        {"decoder_layers", decoderLayers},
        {"decoder_attention_heads", decoderHeads},
        {"decoder_ffn_dim", decoderFeedForward},
        {"vocab_size", vocabulary},
        {"max_target_positions", textPositions},
        {"activation_function", "gelu"},
        {"scale_embedding", false},
    };
}

void WhisperDimensions::validate() const
{
    const auto require = [](bool condition, const std::string& what) {
        if (!condition) throw std::runtime_error(what);
    };
    require(melBins > 0 && melBins <= 512, "num_mel_bins out of range");
    // The shift binds tighter than the comparison, so the limit is 65536.
    require(audioFrames > 0 && audioFrames <= 1 << 16, "max_source_positions out of range");
    require(width > 0 && width <= 1 << 14, "d_model out of range");
    require(encoderLayers > 0 && encoderLayers <= 256 && decoderLayers > 0 && decoderLayers <= 256,
            "layer count out of range");
    // The test for a positive count comes first because a modulo by zero would be undefined. A
    // width of 384 passes with 6 heads of 64 columns and fails with 5, which leaves a remainder of
    // 4.
    require(encoderHeads > 0 && width % encoderHeads == 0, "encoder heads do not divide d_model");
    require(decoderHeads > 0 && width % decoderHeads == 0, "decoder heads do not divide d_model");
    require(encoderFeedForward > 0 && encoderFeedForward <= 1 << 16 && decoderFeedForward > 0 &&
                decoderFeedForward <= 1 << 16,
            "feed-forward width out of range");
    require(vocabulary > 0 && vocabulary <= 1 << 20, "vocab_size out of range");
    require(textPositions > 0 && textPositions <= 1 << 16, "max_target_positions out of range");
}

WhisperDimensions WhisperDimensions::micro()
{
    return {.melBins = 80,
            .audioFrames = 1500,
            .width = 64,
            .encoderLayers = 2,
            .encoderHeads = 4,
            .encoderFeedForward = 256,
            .decoderLayers = 2,
            .decoderHeads = 4,
            .decoderFeedForward = 256,
            .vocabulary = 51865,
            .textPositions = 448};
}

std::optional<WhisperDimensions> WhisperDimensions::ofSize(std::string_view name)
{
    struct Size {
        std::string_view name;
        std::int64_t width, layers, heads;
    };
    static constexpr std::array<Size, 3> sizes{{{"tiny", 384, 4, 6}, {"base", 512, 6, 8}, {"small", 768, 12, 12}}};
    for (const auto& size : sizes) {
        // The match is exact and case-sensitive, so "Tiny" ends in nullopt.
        if (size.name != name) continue;
        // The other fields' defaults are those every published size shares.
        WhisperDimensions dimensions;
        dimensions.width = size.width;
        dimensions.encoderLayers = dimensions.decoderLayers = size.layers;
        dimensions.encoderHeads = dimensions.decoderHeads = size.heads;
        // For "small" this gives 4 * 768 = 3072, and its 12 heads are 64 columns wide, as are
        // those of the other two sizes.
        dimensions.encoderFeedForward = dimensions.decoderFeedForward = 4 * size.width;
        return dimensions;
    }
    return std::nullopt;
}

} // namespace platform
