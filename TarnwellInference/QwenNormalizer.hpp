#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Platform/Runtime/Clock.hpp"
#include "TarnwellCore/Sync/UsageTracker.hpp"
#include "TarnwellInference/QwenError.hpp"

namespace tarnwell {

// Cleans up a raw transcript on the device with a small chat model of the Qwen 2.5 family (GGUF)
// run through llama.cpp: fillers removed, punctuation and capitalisation fixed, language kept.
// Not wired into the dictation path.
//
// Inference and unloading run one at a time (the engine's queue, a mutex held for the whole
// call), and the model handle is read inside it, so an unload waits for a running call and a
// call never sees a freed model. Any thread may call; normalize blocks its caller while the model
// runs. Each call makes and frees its own context and sampler.
class QwenNormalizer {
public:
    static constexpr std::uint32_t contextLength = 512; // prompt and reply together
    static constexpr std::uint32_t batchSize = 512;     // the longest prompt accepted
    static constexpr std::int32_t threadCount = 4;      // generation and prompt processing
    static constexpr std::size_t replyTokenCap = 256;
    static constexpr std::string_view endOfTurn = "<|im_end|>";
    static constexpr std::string_view usageProvider = "local";
    static constexpr std::string_view usageModel = "qwen-2.5-0.5b";
    static constexpr std::string_view usageOperation = "normalize";

    // Usage events go to `usage`; load and inference times are measured on `clock`.
    explicit QwenNormalizer(UsageTracker& usage = UsageTracker::shared(), platform::Clock& clock = defaultClock());
    // Unloads.
    ~QwenNormalizer();
    QwenNormalizer(const QwenNormalizer&) = delete;
    QwenNormalizer& operator=(const QwenNormalizer&) = delete;

    bool isLoaded() const;
    // The loaded file's name without its folder; empty when nothing is loaded.
    std::string modelName() const;

    // Loads a GGUF model file, replacing the loaded one (which is unloaded first, so a failed
    // load leaves nothing loaded). Throws QwenError failedToLoad with the path.
    void loadModel(const std::string& path);
    // Frees the model, if any, after a running call has ended. Prints "[QwenNormalizer] Model
    // unloaded" every time.
    void unload();

    // The model's reply to the clean-up prompt, trimmed; the raw text itself when the reply is
    // empty. Records one usage event per success. Throws QwenError: modelNotLoaded,
    // failedToCreateContext, decodeFailed (no sampler, a prompt that does not tokenise or is
    // longer than the batch, or a failed prompt decode). A full context or a failed decode of a
    // generated token ends the reply with the tokens kept so far.
    std::string normalize(const std::string& rawText);

    // The ChatML prompt around the fixed clean-up instruction and the transcript.
    static std::string chatPrompt(std::string_view rawText);
    // min(2 × characters + 10, 256): the most tokens a reply may take.
    static std::size_t maxReplyTokens(std::string_view rawText);

private:
    struct Model;
    class Inference;

    static platform::Clock& defaultClock();
    void unloadLocked();
    void recordUsage(std::int64_t latencyMs) const;

    UsageTracker& usage_;
    platform::Clock& clock_;
    std::mutex queue_;              // one inference or unload at a time
    mutable std::mutex stateMutex_; // guards model_ and modelName_ for quick reads
    std::unique_ptr<Model> model_;
    std::string modelName_;
};

} // namespace tarnwell
