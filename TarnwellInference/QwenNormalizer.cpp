/*
 * Turns a raw transcript into cleaned text by running a local chat model through llama.cpp.
 * loadModel fills model_, and normalize borrows its handle, builds a ChatML prompt and gives both
 * to a short-lived Inference, which tokenises, decodes the prompt, samples greedily and joins the
 * pieces. queue_ is held through a load, an unload or a run, while stateMutex_ covers just the
 * moments when model_ or modelName_ is touched. Where both are taken, queue_ comes first, and code
 * that adds a lock must keep that order.
 */
#include "TarnwellInference/QwenNormalizer.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <ggml-backend.h>
#include <llama.h>

#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/Text.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Tokenizers/Utf8.hpp"
#include "TarnwellCore/ModelDownload/NormalizationPrompt.hpp"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

// Room for the special tokens the tokenizer may add to a prompt: the buffer otherwise counts one
// token per byte.
constexpr std::size_t tokenizeSlack = 16;
constexpr std::size_t pieceGuessBytes = 64;

struct ModelDeleter {
    void operator()(llama_model* model) const { llama_model_free(model); }
};
struct ContextDeleter {
    void operator()(llama_context* context) const { llama_free(context); }
};
struct SamplerDeleter {
    void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};

// llama.cpp reports every tensor it loads: only its warnings and errors are worth a line.
void quietLog(ggml_log_level level, const char* text, void*)
{
    if (level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR) {
        std::fputs(text, stderr);
    }
}

// The CPU backends ship as one library per instruction set beside libggml; the best one for this
// processor is loaded from there, once per process.
void prepareBackends()
{
    // Concurrent first loads wait here until the setup has ended. The log callback goes in first,
    // so that the loading of the backends is filtered too.
    static std::once_flag once;
    std::call_once(once, [] {
        llama_log_set(quietLog, nullptr);
        Dl_info library{};
        // The address of a ggml function tells which shared library it came from, and so the
        // folder to search. When the lookup fails, ggml's own search path is used.
        if (dladdr(reinterpret_cast<void*>(&ggml_backend_load_all_from_path), &library) != 0 && library.dli_fname) {
            ggml_backend_load_all_from_path(fs::path(library.dli_fname).parent_path().c_str());
        } else {
            ggml_backend_load_all();
        }
        llama_backend_init();
    });
}

std::int64_t millisecondsSince(const platform::Clock& clock, platform::Clock::TimePoint start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
}

} // namespace

// Defined here so that the header needs no llama.cpp types.
struct QwenNormalizer::Model {
    std::unique_ptr<llama_model, ModelDeleter> handle;
};

// One call's context and greedy sampler over a loaded model: the prompt, the decoding loop and
// the reply's text.
class QwenNormalizer::Inference {
public:
    // Throws QwenError failedToCreateContext, or decodeFailed when no sampler can be made.
    explicit Inference(llama_model* model) : vocab_(llama_model_get_vocab(model))
    {
        auto parameters = llama_context_default_params();
        // The context holds prompt and reply together: a prompt of 500 tokens leaves 12 of the 512
        // places for the reply.
        parameters.n_ctx = contextLength;
        parameters.n_batch = batchSize;
        parameters.n_threads = threadCount;
        parameters.n_threads_batch = threadCount;
        context_.reset(llama_init_from_model(model, parameters));
        if (!context_) {
            throw QwenError::failedToCreateContext();
        }
        sampler_.reset(llama_sampler_chain_init(llama_sampler_chain_default_params()));
        if (!sampler_) {
            throw QwenError::decodeFailed();
        }
        // The chain takes ownership of the greedy sampler and frees it with itself. Greedy means
        // the likeliest token wins, with no random seed.
        llama_sampler_chain_add(sampler_.get(), llama_sampler_init_greedy());
    }

    // The reply, trimmed. Throws QwenError decodeFailed when the prompt cannot be decoded.
    std::string run(std::string_view rawText)
    {
        // The order is fixed: generate samples from the output of the last decode, so the prompt
        // must have been decoded before it.
        auto prompt = tokenize(chatPrompt(rawText));
        decodePrompt(prompt);
        const auto reply = generate(maxReplyTokens(rawText), prompt.size());
        return platform::Text::trimmingWhitespaceAndNewlines(text(reply));
    }

private:
    std::vector<llama_token> tokenize(const std::string& prompt) const
    {
        // A token normally covers at least one byte, so the byte count plus the slack is enough
        // and a single call does.
        std::vector<llama_token> tokens(prompt.size() + tokenizeSlack, 0);
        // The last two arguments let the tokenizer add its special tokens and read markers such as
        // <|im_start|> as single control tokens, not as plain text. A negative count means that
        // the buffer was too small.
        const auto count = llama_tokenize(vocab_, prompt.data(), static_cast<std::int32_t>(prompt.size()),
                                          tokens.data(), static_cast<std::int32_t>(tokens.size()), true, true);
        if (count < 1) {
            throw QwenError::decodeFailed();
        }
        tokens.resize(static_cast<std::size_t>(count));
        return tokens;
    }

    // Refuses a prompt longer than one batch before handing it to the library.
    void decodePrompt(std::vector<llama_token>& tokens)
    {
        // llama_decode asserts on a batch larger than n_batch, which would end the process; this
        // check turns that case into an exception.
        if (tokens.size() > llama_n_batch(context_.get())) {
            throw QwenError::decodeFailed();
        }
        // The batch only points at the tokens, so the vector must outlive the decode. Positions go
        // on from what the context already holds.
        const auto batch = llama_batch_get_one(tokens.data(), static_cast<std::int32_t>(tokens.size()));
        if (llama_decode(context_.get(), batch) != 0) {
            throw QwenError::decodeFailed();
        }
    }

    // Greedy steps until an end token, a piece holding the end-of-turn marker (not kept), the cap,
    // a full context or a failed decode (the last token then stays kept).
    std::vector<llama_token> generate(std::size_t maxTokens, std::size_t promptLength)
    {
        const auto endOfSequence = llama_vocab_eos(vocab_);
        const auto endOfTurnToken = llama_vocab_eot(vocab_);
        const std::size_t capacity = llama_n_ctx(context_.get());
        std::vector<llama_token> kept;
        kept.reserve(maxTokens);
        for (std::size_t position = promptLength; kept.size() < maxTokens; ++position) {
            // Index -1 reads the output of the last decoded token: the prompt's end in the first
            // round, then the token decoded at the end of the round before.
            llama_token token = llama_sampler_sample(sampler_.get(), context_.get(), -1);
            if (token == endOfSequence || token == endOfTurnToken ||
                piece(token).find(endOfTurn) != std::string::npos) {
                break;
            }
            kept.push_back(token);
            // `position` is the place this token would take in the context. With 512 places and a
            // prompt of 500 tokens, places 500 to 511 are decoded; the 13th token would need place
            // 512, so it is kept but not decoded.
            if (position >= capacity) {
                break;
            }
            if (llama_decode(context_.get(), llama_batch_get_one(&token, 1)) != 0) {
                break;
            }
        }
        return kept;
    }

    // The token's bytes, which may be part of a character only.
    std::string piece(llama_token token) const
    {
        std::string bytes(pieceGuessBytes, '\0');
        auto count =
            llama_token_to_piece(vocab_, token, bytes.data(), static_cast<std::int32_t>(bytes.size()), 0, true);
        // A negative count is the size needed, negated: -80 means 80 bytes, so the buffer grows to
        // 80 and the second call fits.
        if (count < 0) {
            bytes.resize(static_cast<std::size_t>(-count));
            count = llama_token_to_piece(vocab_, token, bytes.data(), static_cast<std::int32_t>(bytes.size()), 0, true);
        }
        bytes.resize(static_cast<std::size_t>(std::max(count, 0)));
        return bytes;
    }

    // All pieces joined first, then read as UTF-8 once: a character split over two tokens stays whole.
    std::string text(const std::vector<llama_token>& tokens) const
    {
        std::string bytes;
        for (const auto token : tokens) {
            bytes += piece(token);
        }
        return platform::utf8::repaired(bytes);
    }

    // Borrowed from the model, which must outlive this object; normalize sees to that by holding
    // queue_ for the whole run.
    const llama_vocab* vocab_;
    std::unique_ptr<llama_context, ContextDeleter> context_;
    std::unique_ptr<llama_sampler, SamplerDeleter> sampler_;
};

platform::Clock& QwenNormalizer::defaultClock()
{
    return platform::SystemClock::shared();
}

QwenNormalizer::QwenNormalizer(UsageTracker& usage, platform::Clock& clock) : usage_(usage), clock_(clock) {}

QwenNormalizer::~QwenNormalizer()
{
    unload();
}

bool QwenNormalizer::isLoaded() const
{
    const std::lock_guard guard(stateMutex_);
    return model_ != nullptr;
}

std::string QwenNormalizer::modelName() const
{
    const std::lock_guard guard(stateMutex_);
    return modelName_;
}

void QwenNormalizer::loadModel(const std::string& path)
{
    const std::lock_guard queue(queue_);
    // The old model goes before the new one is read, so the two are never in memory together.
    unloadLocked();
    const auto start = clock_.now();
    prepareBackends();
    auto model = std::make_unique<Model>();
    model->handle.reset(llama_model_load_from_file(path.c_str(), llama_model_default_params()));
    if (!model->handle) {
        throw QwenError::failedToLoad(path);
    }
    {
        // Taken only once the slow load is over, so isLoaded and modelName answer during a load,
        // with false and an empty name.
        const std::lock_guard guard(stateMutex_);
        model_ = std::move(model);
        modelName_ = fs::path(path).filename().string();
    }
    platform::Console::write("[QwenNormalizer] Model loaded: " + std::to_string(millisecondsSince(clock_, start)) +
                             " ms");
}

void QwenNormalizer::unload()
{
    const std::lock_guard queue(queue_);
    unloadLocked();
}

void QwenNormalizer::unloadLocked()
{
    // The model is moved out under stateMutex_ and freed after its release, so quick readers do
    // not wait for the freeing.
    std::unique_ptr<Model> freed;
    {
        const std::lock_guard guard(stateMutex_);
        freed = std::move(model_);
        modelName_.clear();
    }
    freed.reset();
    platform::Console::write("[QwenNormalizer] Model unloaded");
}

std::string QwenNormalizer::normalize(const std::string& rawText)
{
    const std::lock_guard queue(queue_);
    llama_model* model = nullptr;
    {
        const std::lock_guard guard(stateMutex_);
        if (!model_) {
            throw QwenError::modelNotLoaded();
        }
        // The raw pointer stays valid after this guard ends, because a load or an unload needs
        // queue_, which this call still holds.
        model = model_->handle.get();
    }
    const auto start = clock_.now();
    // The temporary frees its sampler and context at the end of this statement, also when run
    // throws. A throw skips the usage event below as well.
    auto reply = Inference(model).run(rawText);
    const auto elapsed = millisecondsSince(clock_, start);
    platform::Console::write("[QwenNormalizer] Normalized: " + std::to_string(elapsed) + " ms, " +
                             std::to_string(platform::Text::graphemeCount(rawText)) + " \u2192 " +
                             std::to_string(platform::Text::graphemeCount(reply)) + " chars");
    recordUsage(elapsed);
    // An empty reply has already been logged as 0 characters and recorded as usage; only the
    // caller gets the raw text in its place.
    return reply.empty() ? rawText : reply;
}

std::string QwenNormalizer::chatPrompt(std::string_view rawText)
{
    std::string prompt = "<|im_start|>system\n";
    prompt += NormalizationPrompt::system;
    prompt += "<|im_end|>\n<|im_start|>user\n";
    prompt += NormalizationPrompt::userPrompt(rawText);
    // The prompt ends with an open assistant turn, so the model's next tokens are the reply
    // itself.
    prompt += "<|im_end|>\n<|im_start|>assistant\n";
    return prompt;
}

std::size_t QwenNormalizer::maxReplyTokens(std::string_view rawText)
{
    // 20 characters allow 50 tokens, and from 123 characters on (2 × 123 + 10 = 256) the cap
    // holds. Even empty text allows 10.
    return std::min(2 * platform::Text::graphemeCount(rawText) + 10, replyTokenCap);
}

void QwenNormalizer::recordUsage(std::int64_t latencyMs) const
{
    // Event times need the wall clock; the latency was measured on the same object's now(), which
    // is a separate reading.
    const auto wallNow = clock_.wallNow().time_since_epoch();
    usage_.record(UsageTracker::Event{
        .clientEventId = platform::Uuid::random().uuidString(),
        .eventTs = std::chrono::duration_cast<std::chrono::milliseconds>(wallNow).count(),
        .provider = std::string(usageProvider),
        .model = std::string(usageModel),
        .tier = "",
        .operation = std::string(usageOperation),
        .inputTokens = std::nullopt,
        .outputTokens = std::nullopt,
        .audioSeconds = std::nullopt,
        .latencyMs = latencyMs,
        .recordId = std::nullopt,
    });
}

} // namespace tarnwell
