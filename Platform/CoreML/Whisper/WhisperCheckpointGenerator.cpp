/*
 * Produces a synthetic checkpoint from dimensions and a seed. write emits the two JSON files,
 * declares every tensor to a SafetensorsWriter and then generates the data in the same order. One
 * Random runs through all the tensors, so the values of each depend on how many were drawn before
 * it: reordering the layout or drawing one more number changes what follows.
 */
#include "Platform/CoreML/Whisper/WhisperCheckpointGenerator.hpp"

#include "Platform/CoreML/Whisper/SafetensorsWriter.hpp"
#include "Platform/CoreML/Whisper/WhisperEncoder.hpp"
#include "Platform/CoreML/Whisper/WhisperTensorLayout.hpp"

#include <cmath>
#include <fstream>
#include <stdexcept>

namespace platform {

namespace {

// splitmix64: tiny, fast and identical everywhere, unlike the standard distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    // Uniform in [-bound, bound).
    float uniform(float bound)
    {
        state_ += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // Keeps the top 53 bits, as many as a double holds exactly, which puts unit in [0, 1).
        const double unit = static_cast<double>(z >> 11) * 0x1.0p-53;
        // A unit of 0 gives -bound, 0.5 gives 0 and 0.75 gives half of bound.
        return static_cast<float>((2.0 * unit - 1.0) * bound);
    }

private:
    std::uint64_t state_;
};

bool endsWith(const std::string& text, const std::string& suffix)
{
    // The length test keeps the subtraction from wrapping when the text is shorter than the
    // suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<float> randomTensor(const whisper::TensorDeclaration& tensor, float weightScale, Random& random)
{
    std::size_t count = 1;
    for (const auto dimension : tensor.shape) count *= static_cast<std::size_t>(dimension);
    std::vector<float> values(count);
    // Tested before the number of dimensions: norm weights are vectors too and would otherwise be
    // drawn around 0 like biases, not around 1.
    const bool isNorm = endsWith(tensor.name, "layer_norm.weight");
    if (isNorm) {
        for (float& value : values) value = 1.0f + random.uniform(0.1f);
    } else if (tensor.shape.size() == 1) {
        for (float& value : values) value = random.uniform(0.05f);
    } else {
        // Variance weightScale² per output: uniform with variance weightScale² / fan_in.
        const double fanIn = static_cast<double>(count) / static_cast<double>(tensor.shape[0]);
        // A uniform value in [-b, b) has variance b² / 3, hence the 3. A [384, 384] matrix at
        // scale 1 gets b = sqrt(3 / 384), about 0.088; a [384, 80, 3] tensor has a fan-in of 240.
        const auto bound = weightScale * static_cast<float>(std::sqrt(3.0 / fanIn));
        for (float& value : values) value = random.uniform(bound);
    }
    return values;
}

void writeJson(const std::filesystem::path& path, const nlohmann::json& json)
{
    std::ofstream out(path, std::ios::trunc);
    out << json.dump(2) << '\n';
    // Closed before the test so that a failure to flush is reported too.
    out.close();
    if (!out) throw std::runtime_error(path.string() + ": write failed");
}

} // namespace

void WhisperCheckpointGenerator::write(const std::filesystem::path& folder) const
{
    // Comes before anything touches the disk.
    dimensions.validate();
    std::filesystem::create_directories(folder);
    nlohmann::json config = dimensions.toHuggingFaceConfig();
    config["architectures"] = {"WhisperForConditionalGeneration"};
    writeJson(folder / "config.json", config);
    nlohmann::json heads = nlohmann::json::array();
    for (const auto& [layer, head] : alignmentHeads) heads.push_back({layer, head});
    writeJson(folder / "generation_config.json", {{"alignment_heads", heads},
                                                  {"decoder_start_token_id", 50258},
                                                  {"eos_token_id", 50257},
                                                  {"no_timestamps_token_id", 50363},
                                                  {"is_multilingual", dimensions.vocabulary != 51864}});

    std::vector<SafetensorsWriter::Tensor> declared;
    const auto encoder = whisper::encoderTensors(dimensions);
    const auto decoder = whisper::decoderTensors(dimensions);
    // The layout names leave out which half a tensor belongs to; the prefix adds it.
    for (const auto& tensor : encoder) declared.push_back({"model.encoder." + tensor.name, tensor.shape});
    for (const auto& tensor : decoder) declared.push_back({"model.decoder." + tensor.name, tensor.shape});
    SafetensorsWriter writer(folder / "model.safetensors", declared, dtype);
    Random random(seed);
    for (const auto& tensor : encoder) {
        if (tensor.name == "embed_positions.weight") {
            // The positions are computed and take no draws from `random`.
            writer.append(WhisperEncoder::sinusoids(static_cast<std::size_t>(dimensions.audioFrames),
                                                    static_cast<std::size_t>(dimensions.width)));
        } else {
            writer.append(randomTensor(tensor, weightScale, random));
        }
    }
    // Must follow the order of `declared`: append compares only element counts, so two swapped
    // tensors of equal size would go unnoticed.
    for (const auto& tensor : decoder) writer.append(randomTensor(tensor, weightScale, random));
    writer.finish();
}

} // namespace platform
