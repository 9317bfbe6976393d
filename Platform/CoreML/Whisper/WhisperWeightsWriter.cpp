#include "Platform/CoreML/Whisper/WhisperWeightsWriter.hpp"

#include <stdexcept>

namespace platform {

WhisperWeightsWriter::WhisperWeightsWriter(const std::filesystem::path& weightsFile)
    : file_(weightsFile), out_(weightsFile, std::ios::binary | std::ios::trunc) {
    if (!out_) throw std::runtime_error(file_.string() + ": cannot be created");
}

void WhisperWeightsWriter::add(const std::string& name, const std::vector<std::int64_t>& shape,
                               std::span<const float> values) {
    std::uint64_t count = 1;
    for (const auto dimension : shape) count *= static_cast<std::uint64_t>(dimension);
    if (count != values.size()) throw std::logic_error("tensor " + name + " does not match its shape");
    out_.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size_bytes()));
    table_.push_back({{"name", name}, {"dataType", "float32"}, {"shape", shape}, {"offset", offset_}});
    offset_ += values.size_bytes();
}

nlohmann::json WhisperWeightsWriter::finish() {
    out_.close();
    if (!out_) throw std::runtime_error(file_.string() + ": write failed");
    return table_;
}

} // namespace platform
