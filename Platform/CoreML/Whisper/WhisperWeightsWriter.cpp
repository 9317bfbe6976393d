/*
 * Appends tensors back to back to one binary file and collects a JSON row with name, type, shape
 * and byte offset for each. add() narrows values when float16 is stored, and finish() must come
 * last, as it closes the file and returns the rows.
 */
#include "Platform/CoreML/Whisper/WhisperWeightsWriter.hpp"

#include "Platform/CoreML/Whisper/Float16Conversion.hpp"
#include "Platform/CoreML/Whisper/WhisperConversionError.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace platform {

WhisperWeightsWriter::WhisperWeightsWriter(const std::filesystem::path& weightsFile, MLMultiArrayDataType storedType)
    : file_(weightsFile), storedType_(storedType), out_(weightsFile, std::ios::binary | std::ios::trunc)
{
    if (storedType != MLMultiArrayDataType::float32 && storedType != MLMultiArrayDataType::float16) {
        throw std::invalid_argument("weights are stored as float32 or float16, not " + to_string(storedType));
    }
    if (!out_) failed();
}

void WhisperWeightsWriter::failed() const
{
    // The stream leaves errno as the failed system call set it.
    throw WhisperConversionError::ofWrite(file_, errno);
}

void WhisperWeightsWriter::write(const void* data, std::size_t bytes)
{
    // Cleared first so that failed() does not report a value left over from an earlier call.
    errno = 0;
    out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
    if (!out_) failed();
}

void WhisperWeightsWriter::add(const std::string& name, const std::vector<std::int64_t>& shape,
                               std::span<const float> values)
{
    // An empty shape has the product 1 and so takes one value; {2, 3} takes six. A mismatch throws
    // before any byte or row is added.
    std::uint64_t count = 1;
    for (const auto dimension : shape) count *= static_cast<std::uint64_t>(dimension);
    if (count != values.size()) throw std::logic_error("tensor " + name + " does not match its shape");
    std::size_t bytes = values.size_bytes();
    if (storedType_ == MLMultiArrayDataType::float16) {
        narrowed_.resize(values.size());
        float16::fromFloat(values.data(), narrowed_.data(), values.size());
        bytes = narrowed_.size() * sizeof(Float16);
        write(narrowed_.data(), bytes);
    } else {
        write(values.data(), bytes);
    }
    // The row takes the offset before it advances: after six values at offset 0, the next tensor
    // starts at 12 as float16 or at 24 as float32.
    table_.push_back({{"name", name}, {"dataType", to_string(storedType_)}, {"shape", shape}, {"offset", offset_}});
    offset_ += bytes;
}

nlohmann::json WhisperWeightsWriter::finish()
{
    errno = 0;
    // Closing flushes buffered bytes, so a write error such as a full disk may surface only here.
    out_.close();
    if (!out_) failed();
    return table_;
}

} // namespace platform
