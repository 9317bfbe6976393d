#pragma once

#include "Platform/CoreML/MLModelConfiguration.hpp"
#include "Platform/CoreML/MLModelFolder.hpp"
#include "Platform/CoreML/MLPredictor.hpp"
#include "Platform/CoreML/Whisper/WhisperCrossAttentionCache.hpp"
#include "Platform/CoreML/Whisper/WhisperDecoder.hpp"

#include <memory>
#include <string_view>

namespace platform {

// Model kind "whisperTextDecoder": one decoder step over caller-held key and value caches.
// Inputs "input_ids", "cache_length" Int32 [1]; "key_cache", "value_cache" Float16
// [1, E, 1, S]; "kv_cache_update_mask" Int32 [1, S]; "encoder_output_embeds" Float16
// [1, D, 1, W]; "decoder_key_padding_mask" Float16 [1, S]. Outputs "logits" Float16
// [1, 1, V]; "key_cache_updates", "value_cache_updates" Float16 [1, E, 1, 1]; and, when
// declared, "alignment_heads_weights" Float16 [1, W]. E = layers · D.
// Parameters: the checkpoint's dimension keys and "alignment_heads" ([[layer, head], ...]).
class WhisperTextDecoderPredictor final : public MLPredictor {
public:
    static constexpr std::string_view kind = "whisperTextDecoder";
    // Cross-attention entries kept beyond those of the windows still holding their encoder
    // output.
    static constexpr std::size_t kRecentCrossAttentions = 2;

    static std::shared_ptr<const MLPredictor> make(const MLModelFolder& folder,
                                                   const MLModelConfiguration& configuration);

    WhisperTextDecoderPredictor(WhisperDecoder decoder, std::int64_t cacheSize, bool emitsAlignment);

    std::shared_ptr<MLFeatureProvider> predict(const MLFeatureProvider& inputs,
                                               const MLPredictionOptions& options) const override;

private:
    std::shared_ptr<const WhisperCrossAttention>
    crossAttentionFor(const std::shared_ptr<const MLMultiArray>& encoderOutput) const;

    WhisperDecoder decoder_;
    std::int64_t cacheSize_;
    bool emitsAlignment_;
    mutable WhisperCrossAttentionCache crossAttentionCache_{kRecentCrossAttentions};
};

} // namespace platform
