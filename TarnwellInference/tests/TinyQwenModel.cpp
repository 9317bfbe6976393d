/*
 * Builds a one-layer model and writes it as GGUF, with a scripted next-token table laid over
 * random weights. The vocabulary file serves twice: loaded as a llama.cpp model it answers token
 * look-ups and tokenizes text, and read as plain GGUF its entries are copied into each written
 * model. Writing goes from those entries to the hyperparameters, then to the tensors in one ggml
 * context, and last to the table, which overwrites parts of the embedding and output matrices.
 */
#include "TinyQwenModel.hpp"

#include <ggml.h>
#include <gguf.h>
#include <llama.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>

namespace tarnwell::test::TinyQwenModel {
namespace {

// Also the limit on scripted keys, since each takes one dimension for itself.
constexpr std::int64_t embedding = 16;
constexpr std::int64_t feedForward = 32;
constexpr std::uint32_t heads = 2;
constexpr std::uint32_t keyValueHeads = 1;
// 16 / 2 * 1 = 8: queries are 16 wide, keys and values 8.
constexpr std::int64_t keyValueWidth = embedding / heads * keyValueHeads;
constexpr float layerScale = 0.02f; // small enough that the residual stream carries the token through
// The final RMS norm scales a lone 1 among 16 values to about 4, so the scripted successor scores
// about 40, while rows of random weights stay near 0.1 or below.
constexpr float scriptedLogit = 10.0f;

struct GgufDeleter {
    void operator()(gguf_context* context) const { gguf_free(context); }
};
struct GgmlDeleter {
    void operator()(ggml_context* context) const { ggml_free(context); }
};
struct ModelDeleter {
    void operator()(llama_model* model) const { llama_model_free(model); }
};
using Gguf = std::unique_ptr<gguf_context, GgufDeleter>;

// The vocabulary as a model the tokenizer can use, loaded once.
const llama_vocab& tokenizer()
{
    // If the load throws, the static stays unset and the next call tries again. The vocabulary
    // belongs to the model, which lives until the program ends, so the returned reference stays
    // good.
    static const std::unique_ptr<llama_model, ModelDeleter> model = [] {
        auto parameters = llama_model_default_params();
        parameters.vocab_only = true;
        std::unique_ptr<llama_model, ModelDeleter> loaded(
            llama_model_load_from_file(vocabularyFile().c_str(), parameters));
        if (!loaded) {
            throw std::runtime_error("cannot load the vocabulary");
        }
        return loaded;
    }();
    return *llama_model_get_vocab(model.get());
}

// With a null ctx only the GGUF entries are read and no tensors are created.
Gguf readVocabulary()
{
    Gguf vocabulary(gguf_init_from_file(vocabularyFile().c_str(), gguf_init_params{.no_alloc = true, .ctx = nullptr}));
    if (!vocabulary) {
        throw std::runtime_error("cannot read " + vocabularyFile().string());
    }
    return vocabulary;
}

std::int64_t vocabularySize(const gguf_context* vocabulary)
{
    return static_cast<std::int64_t>(gguf_get_arr_n(vocabulary, gguf_find_key(vocabulary, "tokenizer.ggml.tokens")));
}

// Builds the tensors of one model in a ggml context, filling each as it is made.
class TensorSet {
public:
    // The pool is allocated once and does not grow, so `bytes` must cover the data and the
    // bookkeeping of every tensor added.
    explicit TensorSet(std::size_t bytes)
        : context_(ggml_init(ggml_init_params{.mem_size = bytes, .mem_buffer = nullptr, .no_alloc = false}))
    {
    }

    // Returns the tensor's own values, already filled with noise. The GGUF context keeps a pointer
    // to them, so changes made later still reach the file, and this set must live until the file
    // is written.
    float* add(gguf_context* file, const char* name, std::int64_t columns, std::int64_t rows = 1)
    {
        ggml_tensor* tensor = rows == 1 ? ggml_new_tensor_1d(context_.get(), GGML_TYPE_F32, columns)
                                        : ggml_new_tensor_2d(context_.get(), GGML_TYPE_F32, columns, rows);
        ggml_set_name(tensor, name);
        auto* values = static_cast<float*>(tensor->data);
        std::uniform_real_distribution<float> noise(-layerScale, layerScale);
        for (std::int64_t i = 0; i < columns * rows; ++i) {
            values[i] = noise(random_);
        }
        gguf_add_tensor(file, tensor);
        return values;
    }

    static void fill(float* values, std::int64_t count, float value) { std::fill(values, values + count, value); }

private:
    std::unique_ptr<ggml_context, GgmlDeleter> context_;
    // The fixed seed makes runs repeatable; the numbers are drawn in the order of the add calls,
    // so moving one changes the weights of those after it.
    std::mt19937 random_{20250106};
};

// These values must agree with the tensor shapes in write(), which is why both use the same
// constants.
void setHyperParameters(gguf_context* file)
{
    gguf_set_val_u32(file, "qwen2.block_count", 1);
    gguf_set_val_u32(file, "qwen2.context_length", 4096);
    gguf_set_val_u32(file, "qwen2.embedding_length", embedding);
    gguf_set_val_u32(file, "qwen2.feed_forward_length", feedForward);
    gguf_set_val_u32(file, "qwen2.attention.head_count", heads);
    gguf_set_val_u32(file, "qwen2.attention.head_count_kv", keyValueHeads);
    gguf_set_val_f32(file, "qwen2.rope.freq_base", 1000000.0f);
    gguf_set_val_f32(file, "qwen2.attention.layer_norm_rms_epsilon", 1e-6f);
    gguf_set_val_u32(file, "general.file_type", 0); // all F32
}

} // namespace

std::filesystem::path vocabularyFile()
{
    return std::filesystem::path(TARNWELL_LLAMA_VOCAB_DIR) / "ggml-vocab-qwen2.gguf";
}

Token tokenNamed(const std::string& text)
{
    const llama_vocab& vocabulary = tokenizer();
    const auto count = llama_vocab_n_tokens(&vocabulary);
    for (Token token = 0; token < count; ++token) {
        if (text == llama_vocab_get_text(&vocabulary, token)) {
            return token;
        }
    }
    throw std::out_of_range("no token \"" + text + "\"");
}

std::vector<Token> tokenize(const std::string& text)
{
    // A byte yields at most one token, so the text's size plus 16 spare places is enough. A
    // negative count, which reports a buffer too small, becomes an empty list.
    std::vector<Token> tokens(text.size() + 16);
    const auto count = llama_tokenize(&tokenizer(), text.data(), static_cast<std::int32_t>(text.size()), tokens.data(),
                                      static_cast<std::int32_t>(tokens.size()), true, true);
    tokens.resize(static_cast<std::size_t>(std::max(count, 0)));
    return tokens;
}

void write(const std::filesystem::path& file, const std::map<Token, Token>& next)
{
    if (next.size() > static_cast<std::size_t>(embedding)) {
        throw std::invalid_argument("more scripted tokens than residual dimensions");
    }
    const auto vocabulary = readVocabulary();
    const Gguf model(gguf_init_empty());
    // Copy first, set afterwards: the hyperparameters then replace any copied entry with the same
    // key.
    gguf_set_kv(model.get(), vocabulary.get());
    setHyperParameters(model.get());

    const std::int64_t words = vocabularySize(vocabulary.get());
    // The layer's tensors hold 2384 floats with the final norm, well within the 8 * 16 * 32 = 4096
    // allowed; 64 overheads likewise leave slack for 15 tensors and their padding.
    const std::size_t matrices = 2 * static_cast<std::size_t>(words * embedding) + 8 * embedding * feedForward;
    TensorSet tensors(matrices * sizeof(float) + 64 * ggml_tensor_overhead());

    float* tokenEmbedding = tensors.add(model.get(), "token_embd.weight", embedding, words);
    // Norm weights of one leave only the rescaling, so the token's direction passes through
    // unchanged.
    TensorSet::fill(tensors.add(model.get(), "output_norm.weight", embedding), embedding, 1.0f);
    float* output = tensors.add(model.get(), "output.weight", embedding, words);
    TensorSet::fill(tensors.add(model.get(), "blk.0.attn_norm.weight", embedding), embedding, 1.0f);
    tensors.add(model.get(), "blk.0.attn_q.weight", embedding, embedding);
    tensors.add(model.get(), "blk.0.attn_k.weight", embedding, keyValueWidth);
    tensors.add(model.get(), "blk.0.attn_v.weight", embedding, keyValueWidth);
    tensors.add(model.get(), "blk.0.attn_q.bias", embedding);
    tensors.add(model.get(), "blk.0.attn_k.bias", keyValueWidth);
    tensors.add(model.get(), "blk.0.attn_v.bias", keyValueWidth);
    tensors.add(model.get(), "blk.0.attn_output.weight", embedding, embedding);
    TensorSet::fill(tensors.add(model.get(), "blk.0.ffn_norm.weight", embedding), embedding, 1.0f);
    tensors.add(model.get(), "blk.0.ffn_gate.weight", embedding, feedForward);
    tensors.add(model.get(), "blk.0.ffn_up.weight", embedding, feedForward);
    tensors.add(model.get(), "blk.0.ffn_down.weight", feedForward, embedding);

    // Each key gets the next dimension in map order. For {A: B, B: A} with A below B, A's
    // embedding is 1 in column 0 and B's output row gets 10 there; B and A's output row meet in
    // column 1. Keys may share a successor, as each sets a different column.
    std::int64_t direction = 0;
    for (const auto& [from, to] : next) {
        float* row = tokenEmbedding + static_cast<std::int64_t>(from) * embedding;
        TensorSet::fill(row, embedding, 0.0f);
        row[direction] = 1.0f;
        output[static_cast<std::int64_t>(to) * embedding + direction] = scriptedLogit;
        ++direction;
    }
    // False asks for the tensor data as well as the metadata.
    if (!gguf_write_to_file(model.get(), file.c_str(), false)) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

} // namespace tarnwell::test::TinyQwenModel
