/*
 * Looks up the nine tensors of one attention block by name, stating the shape each must have:
 * matrices come as WeightRows, vectors as float32 pointers.
 */
#include "Platform/CoreML/Whisper/WhisperAttentionWeights.hpp"

namespace platform {

// The result owns nothing: it holds raw pointers, so the storage behind `tensors` must outlive it.
WhisperAttentionWeights WhisperAttentionWeights::bind(const WhisperTensors& tensors, std::int64_t width,
                                                      const std::string& prefix, const std::string& normName)
{
    const std::int64_t d = width;
    return WhisperAttentionWeights{
        .normWeight = tensors.get(normName + ".weight", {d}),
        .normBias = tensors.get(normName + ".bias", {d}),
        .queryWeight = tensors.rows(prefix + ".q_proj.weight", {d, d}),
        .queryBias = tensors.get(prefix + ".q_proj.bias", {d}),
        .keyWeight = tensors.rows(prefix + ".k_proj.weight", {d, d}),
        .valueWeight = tensors.rows(prefix + ".v_proj.weight", {d, d}),
        .valueBias = tensors.get(prefix + ".v_proj.bias", {d}),
        .outputWeight = tensors.rows(prefix + ".out_proj.weight", {d, d}),
        .outputBias = tensors.get(prefix + ".out_proj.bias", {d}),
    };
}

} // namespace platform
