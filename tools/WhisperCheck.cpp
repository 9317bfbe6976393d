// whisper-check <model folder> <16 kHz mono WAV>
// Runs mel → encoder → greedy decoding from <|startoftranscript|><|en|><|transcribe|>
// <|notimestamps|> until <|endoftext|> or a full context, and prints the decoded token ids
// (after the prompt) on one line.
#include "Platform/Audio/WavFile.hpp"
#include "Platform/CoreML/MLDictionaryFeatureProvider.hpp"
#include "Platform/CoreML/MLModel.hpp"
#include "Platform/CoreML/Whisper/WhisperModelKinds.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Arrays = std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>;

// Scans added_tokens in file order and returns the id of the first entry whose content matches
// exactly. A missing key makes at() throw, so a malformed tokenizer ends the run just as an absent
// token does.
std::int32_t specialToken(const nlohmann::json& tokenizer, const std::string& content)
{
    for (const auto& token : tokenizer.at("added_tokens")) {
        if (token.at("content") == content) return token.at("id").get<std::int32_t>();
    }
    throw std::runtime_error("tokenizer.json has no token " + content);
}

std::shared_ptr<MLMultiArray> array(std::vector<std::int64_t> shape, MLMultiArrayDataType type)
{
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

// Runs one whole prediction and keeps a single named feature of it. It suits the two models that
// run once; the decoder loop calls prediction itself because it needs three outputs of the same
// run.
std::shared_ptr<MLMultiArray> output(const platform::MLModel& model, const Arrays& inputs, const std::string& name)
{
    return model.prediction(platform::MLDictionaryFeatureProvider(inputs))->featureValue(name)->multiArrayValue();
}

std::vector<std::int32_t> transcribe(const fs::path& folder, const fs::path& wav)
{
    platform::registerWhisperModelKinds();
    const auto mel = platform::MLModel::load(folder / "MelSpectrogram.mlmodelc");
    const auto encoder = platform::MLModel::load(folder / "AudioEncoder.mlmodelc");
    const auto decoder = platform::MLModel::load(folder / "TextDecoder.mlmodelc");
    // A file that can't be opened raises nothing here; parse then throws on the empty input.
    std::ifstream tokenizerFile(folder / "tokenizer.json");
    const auto tokenizer = nlohmann::json::parse(tokenizerFile);

    const auto audio = platform::WavFile::read(wav);
    // The samples are copied to the model as they are, with no resampling or mixing down, so any
    // other format has to be refused here.
    if (audio.sampleRate != 16000 || audio.channelCount != 1)
        throw std::runtime_error(wav.string() + ": not 16 kHz mono");
    // The length of the audio window comes from the model's own description, so it isn't fixed in
    // this tool.
    const auto window = mel->modelDescription().inputDescriptionsByName.at("audio").multiArrayConstraint->shape;
    auto samples = array(window, MLMultiArrayDataType::float32);
    // Audio longer than the window is cut at its end; shorter audio fills only the front and
    // leaves the rest of the array as it was created.
    std::copy_n(audio.samples.begin(), std::min<std::size_t>(audio.samples.size(), samples->values<float>().size()),
                samples->values<float>().begin());
    const auto features = output(*mel, {{"audio", samples}}, "melspectrogram_features");
    const auto encoded = output(*encoder, {{"melspectrogram_features", features}}, "encoder_output_embeds");

    // The decoder's description sets the cache size too: axis 1 counts the values kept per
    // position, axis 3 the positions, which also bounds the decoding loop.
    const auto cacheShape =
        decoder->modelDescription().inputDescriptionsByName.at("key_cache").multiArrayConstraint->shape;
    const std::int64_t embed = cacheShape[1];
    const std::int64_t size = cacheShape[3];
    // Built once and then changed in place: the map holds shared pointers, so what one step writes
    // to the caches and masks is there for the next prediction.
    Arrays inputs{{"input_ids", array({1}, MLMultiArrayDataType::int32)},
                  {"cache_length", array({1}, MLMultiArrayDataType::int32)},
                  {"key_cache", array(cacheShape, MLMultiArrayDataType::float16)},
                  {"value_cache", array(cacheShape, MLMultiArrayDataType::float16)},
                  {"kv_cache_update_mask", array({1, size}, MLMultiArrayDataType::int32)},
                  {"encoder_output_embeds", encoded},
                  {"decoder_key_padding_mask", array({1, size}, MLMultiArrayDataType::float16)}};
    // Hides each position but the first. The loop sets an entry to 0 just before the step that
    // needs it, so a step doesn't attend to cache slots still unwritten.
    for (std::int64_t s = 1; s < size; ++s) inputs["decoder_key_padding_mask"]->setValue(s, -10000.0);

    const std::int32_t end = specialToken(tokenizer, "<|endoftext|>");
    std::vector<std::int32_t> prompt{specialToken(tokenizer, "<|startoftranscript|>"),
                                     specialToken(tokenizer, "<|en|>"), specialToken(tokenizer, "<|transcribe|>"),
                                     specialToken(tokenizer, "<|notimestamps|>")};
    std::vector<std::int32_t> decoded;
    std::int32_t next = prompt[0];
    // Each pass feeds one token, and position is both its place in the sequence and its cache
    // slot. With the four prompt tokens, positions 0 to 2 only fill the cache and position 3
    // yields the first decoded token, so at most size - 3 tokens come out.
    for (std::int64_t position = 0; position < size; ++position) {
        inputs["input_ids"]->setValue(0, next);
        inputs["cache_length"]->setValue(0, static_cast<double>(position));
        // Marks only the current slot; the mark is cleared after the prediction so that the next
        // step again has exactly one.
        inputs["kv_cache_update_mask"]->setValue(position, 1);
        const auto outputs = decoder->prediction(platform::MLDictionaryFeatureProvider(inputs));
        const auto keys = outputs->featureValue("key_cache_updates")->multiArrayValue()->values<platform::Float16>();
        const auto values =
            outputs->featureValue("value_cache_updates")->multiArrayValue()->values<platform::Float16>();
        auto keyCache = inputs["key_cache"]->values<platform::Float16>();
        auto valueCache = inputs["value_cache"]->values<platform::Float16>();
        // The model returns just this position's keys and values, so they are stored here for
        // later steps. Positions are adjacent in memory within each row c: with size 8, position 5
        // and c 2 the index is 2 * 8 + 5 = 21.
        for (std::int64_t c = 0; c < embed; ++c) {
            keyCache[static_cast<std::size_t>(c * size + position)] = keys[static_cast<std::size_t>(c)];
            valueCache[static_cast<std::size_t>(c * size + position)] = values[static_cast<std::size_t>(c)];
        }
        inputs["kv_cache_update_mask"]->setValue(position, 0);
        // Opens the slot just filled for the next step's token; the test keeps the last pass from
        // writing past the mask.
        if (position + 1 < size) inputs["decoder_key_padding_mask"]->setValue(position + 1, 0.0);

        // While prompt tokens remain, the next one is forced and the logits are ignored.
        if (static_cast<std::size_t>(position + 1) < prompt.size()) {
            next = prompt[static_cast<std::size_t>(position + 1)];
            continue;
        }
        const auto logits = outputs->featureValue("logits")->multiArrayValue()->values<platform::Float16>();
        // Greedy choice: the index of the largest logit is the token id, and on a tie the lowest
        // id wins.
        const auto best =
            std::max_element(logits.begin(), logits.end(), [](auto a, auto b) { return a.toFloat() < b.toFloat(); });
        next = static_cast<std::int32_t>(best - logits.begin());
        // Stored before the end test, so the printed line closes with the end token unless the
        // context filled up first.
        decoded.push_back(next);
        if (next == end) break;
    }
    return decoded;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: whisper-check <model folder> <16 kHz mono WAV>\n");
        return 2;
    }
    try {
        const auto tokens = transcribe(argv[1], argv[2]);
        std::string line;
        // The line is empty only before the first token, so no space leads or trails.
        for (const auto token : tokens) line += (line.empty() ? "" : " ") + std::to_string(token);
        std::printf("%s\n", line.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "whisper-check: %s\n", error.what());
        return 1;
    }
}
