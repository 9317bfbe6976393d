/*
 * Opens a safetensors file, checks its header and reads single tensors as float32. The constructor
 * reads the 8-byte length and the JSON header, and keeps an entry for a tensor only after its byte
 * range has been checked against its shape and the file size. readFloat32 relies on those checks:
 * it opens the file again, seeks to the entry's range and converts the values. No tensor data is
 * held between calls, so the file must stay in place and unchanged while the object is in use.
 */
#include "Platform/CoreML/Whisper/SafetensorsFile.hpp"

#include "Platform/CoreML/Whisper/Float16Conversion.hpp"
#include "Platform/Foundation/BoundedJson.hpp"
#include "Platform/Foundation/JsonError.hpp"

#include <bit>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace platform {

namespace {

// Zero marks a dtype that cannot be converted. readEntry refuses it, so readFloat32 can divide by
// the size of any stored entry.
std::uint64_t elementSize(const std::string& dtype)
{
    if (dtype == "F32") return 4;
    if (dtype == "F16" || dtype == "BF16") return 2;
    return 0;
}

// Starts at the last, most significant byte: 0x10, 0x02 and six zeros give 0x210, or 528. Shifting
// keeps the result independent of the host's byte order.
std::uint64_t readLittleEndian64(const unsigned char* bytes)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

} // namespace

SafetensorsFile::SafetensorsFile(std::filesystem::path path) : path_(std::move(path))
{
    // Always throws, so the code after each check can rely on what was checked.
    const auto fail = [this](const std::string& why) { throw std::runtime_error(path_.string() + ": " + why); };
    std::ifstream in(path_, std::ios::binary);
    if (!in) fail("cannot open the file");
    std::error_code error;
    const std::uint64_t fileSize = std::filesystem::file_size(path_, error);
    if (error) fail("cannot read the file size");
    unsigned char lengthBytes[8];
    if (!in.read(reinterpret_cast<char*>(lengthBytes), 8)) fail("file too short for a safetensors header");
    const std::uint64_t headerLength = readLittleEndian64(lengthBytes);
    // The eight length bytes have been read by now, which keeps fileSize − 8 from wrapping. Both
    // limits come before the header string is allocated, so a wrong length cannot ask for a huge
    // buffer.
    if (headerLength > fileSize - 8) fail("header length exceeds the file");
    if (headerLength > maximumHeaderBytes) fail("header longer than " + std::to_string(maximumHeaderBytes) + " bytes");
    std::string header(headerLength, '\0');
    if (!in.read(header.data(), static_cast<std::streamsize>(headerLength))) fail("truncated header");
    // Tensor offsets count from here, not from the start of the file.
    dataStart_ = 8 + headerLength;
    const std::uint64_t dataSize = fileSize - dataStart_;

    nlohmann::json json;
    try {
        json = parseJson(header, JsonLimits{.maximumBytes = maximumHeaderBytes});
    } catch (const JsonError& error) {
        fail(std::string("header is not JSON: ") + error.what());
    }
    if (!json.is_object()) fail("header is not a JSON object");
    for (const auto& [name, value] : json.items()) {
        if (name == "__metadata__") continue;
        // A missing key or a wrong type makes at() or get() throw the library's exception,
        // reworded here; readEntry's own runtime_error passes through with its more exact message.
        try {
            entries_.emplace(name, readEntry(name, value, dataSize));
        } catch (const nlohmann::json::exception&) {
            fail("tensor " + name + " has a malformed description");
        }
    }
}

SafetensorsFile::Entry SafetensorsFile::readEntry(const std::string& name, const nlohmann::json& value,
                                                  std::uint64_t dataSize) const
{
    const auto fail = [&](const std::string& why) {
        throw std::runtime_error(path_.string() + ": tensor " + name + " " + why);
    };
    Entry entry;
    entry.dtype = value.at("dtype").get<std::string>();
    const std::uint64_t size = elementSize(entry.dtype);
    if (size == 0) fail("has unsupported dtype " + entry.dtype);
    const auto& offsets = value.at("data_offsets");
    if (!offsets.is_array() || offsets.size() != 2 || !offsets[0].is_number_unsigned() ||
        !offsets[1].is_number_unsigned()) {
        fail("has malformed data_offsets");
    }
    entry.begin = offsets[0].get<std::uint64_t>();
    entry.end = offsets[1].get<std::uint64_t>();
    const auto& shape = value.at("shape");
    if (!shape.is_array()) fail("has no shape list");
    // The product starts at the element size, so F16 with shape [80, 3] gives 2 · 80 · 3 = 480
    // bytes. An empty shape stands for one element, and a zero dimension for an empty tensor.
    std::uint64_t bytes = size;
    for (const auto& dimension : shape) {
        // Dimensions are stored signed, so a count above the int64 maximum is refused before the
        // narrowing below.
        if (!dimension.is_number_unsigned() ||
            dimension.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
            fail("has a dimension that is not a count");
        }
        if (__builtin_mul_overflow(bytes, dimension.get<std::uint64_t>(), &bytes)) {
            fail("has a shape too large to address");
        }
        entry.shape.push_back(dimension.get<std::int64_t>());
    }
    // begin > end is tested first, so the subtraction at the end of the condition cannot wrap.
    if (entry.begin > entry.end || entry.end > dataSize || entry.end - entry.begin != bytes) {
        fail("lies outside the data or does not match its shape");
    }
    return entry;
}

bool SafetensorsFile::contains(const std::string& name) const
{
    return entries_.contains(name);
}

const SafetensorsFile::Entry& SafetensorsFile::entry(const std::string& name) const
{
    const auto found = entries_.find(name);
    if (found == entries_.end()) {
        throw std::runtime_error(path_.string() + ": missing tensor " + name);
    }
    return found->second;
}

std::vector<float> SafetensorsFile::readFloat32(const std::string& name) const
{
    const Entry& found = entry(name);
    const std::uint64_t bytes = found.end - found.begin;
    // An empty tensor is a valid entry and needs no file access.
    if (bytes == 0) return {};
    std::vector<unsigned char> raw(bytes);
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(dataStart_ + found.begin));
    if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(bytes))) {
        throw std::runtime_error(path_.string() + ": cannot read tensor " + name);
    }
    const std::uint64_t count = bytes / elementSize(found.dtype);
    std::vector<float> values(count);
    if (found.dtype == "F32") {
        // Copied byte for byte, which relies on the host being little-endian like the format.
        std::memcpy(values.data(), raw.data(), bytes);
    } else if (found.dtype == "F16") {
        std::vector<Float16> halves(count);
        std::memcpy(halves.data(), raw.data(), bytes);
        float16::toFloat(halves.data(), values.data(), count);
    } else {
        // Only BF16 is left. Its 16 bits are the upper half of a float32, so bytes 0x80, 0x3F
        // become 0x3F800000, which is 1.0, and nothing is rounded.
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint32_t high =
                static_cast<std::uint32_t>(raw[2 * i]) | (static_cast<std::uint32_t>(raw[2 * i + 1]) << 8);
            values[i] = std::bit_cast<float>(high << 16);
        }
    }
    return values;
}

} // namespace platform
