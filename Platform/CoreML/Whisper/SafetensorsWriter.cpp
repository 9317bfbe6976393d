/*
 * Lays a safetensors file out in one forward pass: the constructor turns the declared shapes into
 * byte ranges and writes the header, append streams each tensor's data behind it, and finish
 * closes the file. The ranges are fixed before any data arrives, so append must run once per
 * declared tensor, in order, and finish last.
 */
#include "Platform/CoreML/Whisper/SafetensorsWriter.hpp"

#include "Platform/CoreML/Whisper/Float16Conversion.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace platform {

namespace {

std::uint64_t elementCount(const std::vector<std::int64_t>& shape)
{
    // An empty shape is a scalar and counts as one element; a zero dimension makes the count 0.
    std::uint64_t count = 1;
    for (const auto dimension : shape) count *= static_cast<std::uint64_t>(dimension);
    return count;
}

} // namespace

SafetensorsWriter::SafetensorsWriter(const std::filesystem::path& path, std::vector<Tensor> tensors,
                                     const std::string& dtype)
    : path_(path), tensors_(std::move(tensors)), dtype_(dtype), out_(path, std::ios::binary | std::ios::trunc)
{
    if (dtype_ != "F32" && dtype_ != "F16") throw std::invalid_argument("unsupported safetensors dtype " + dtype_);
    if (!out_) throw std::runtime_error(path_.string() + ": cannot be created");
    const std::uint64_t elementSize = dtype_ == "F32" ? 4 : 2;
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    std::uint64_t offset = 0;
    for (const auto& tensor : tensors_) {
        const std::uint64_t bytes = elementCount(tensor.shape) * elementSize;
        // Ranges follow one another without gaps, counted from the start of the data: F32 shapes
        // [2, 3] and [4] get [0, 24] and [24, 40].
        header[tensor.name] = {{"dtype", dtype_}, {"shape", tensor.shape}, {"data_offsets", {offset, offset + bytes}}};
        offset += bytes;
    }
    std::string text = header.dump();
    // The outer % 8 adds nothing to a length that already fits; 61 bytes get 3 spaces.
    text.append((8 - text.size() % 8) % 8, ' '); // keeps the data 8-byte aligned
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(text.size() >> (8 * i));
    out_.write(reinterpret_cast<const char*>(length), 8);
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void SafetensorsWriter::append(std::span<const float> values)
{
    // The bounds test comes first, so one append too many throws instead of indexing past
    // tensors_.
    if (next_ >= tensors_.size() || elementCount(tensors_[next_].shape) != values.size()) {
        throw std::logic_error(path_.string() + ": tensor data does not match the declared tensors");
    }
    ++next_;
    if (dtype_ == "F32") {
        out_.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size_bytes()));
        return;
    }
    std::vector<Float16> halves(values.size());
    float16::fromFloat(values.data(), halves.data(), values.size());
    out_.write(reinterpret_cast<const char*>(halves.data()), static_cast<std::streamsize>(halves.size() * 2));
}

void SafetensorsWriter::finish()
{
    if (next_ != tensors_.size()) throw std::logic_error(path_.string() + ": not every declared tensor was written");
    // close flushes the buffer, so the test after it also catches an earlier failed write.
    out_.close();
    if (!out_) throw std::runtime_error(path_.string() + ": write failed");
}

} // namespace platform
