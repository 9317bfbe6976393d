/*
 * Maps the weights file into memory and describes each tensor in it as a view, without copying the
 * data. Each table entry is checked against the size of the mapping before its view is made, so
 * reads within a tensor's bytes stay inside the file. The views point into the mapping, which the
 * MLModelWeights object keeps alive, so a tensor's bytes must not be used after the last owner is
 * gone.
 */
#include "Platform/CoreML/MLModelWeights.hpp"

#include "Platform/CoreML/MLModelError.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace platform {

namespace {

// Here the file is the one holding the weights, so messages about a bad table entry name it and
// not model.json.
[[noreturn]] void fail(const std::filesystem::path& file, const std::string& message)
{
    throw MLModelError(MLModelError::Code::parameters, file.string() + ": " + message);
}

MLWeightTensor readEntry(const std::filesystem::path& file, const nlohmann::json& entry,
                         std::span<const std::byte> bytes)
{
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) {
        fail(file, "every weight needs a \"name\"");
    }
    MLWeightTensor tensor;
    tensor.name = entry["name"].get<std::string>();
    const auto describe = [&](const std::string& problem) { return "weight \"" + tensor.name + "\" " + problem; };

    const auto dataType = entry.contains("dataType") && entry["dataType"].is_string()
                              ? multiArrayDataTypeFromString(entry["dataType"].get<std::string>())
                              : std::nullopt;
    if (!dataType) fail(file, describe("has no known \"dataType\""));
    tensor.dataType = *dataType;

    if (!entry.contains("shape") || !entry["shape"].is_array() || entry["shape"].empty()) {
        fail(file, describe("needs a non-empty \"shape\""));
    }
    // Bytes per element. The byte count starts from it and is multiplied by each dimension:
    // float16 with shape [51865, 384] gives 2 * 51865 * 384 = 39832320 bytes.
    const auto width = static_cast<std::uint64_t>(elementSize(tensor.dataType));
    std::uint64_t byteCount = width;
    for (const auto& dimension : entry["shape"]) {
        if (!dimension.is_number_integer() || dimension.get<std::int64_t>() < 1) {
            fail(file, describe("has a dimension below 1"));
        }
        const auto size = dimension.get<std::uint64_t>();
        // Dividing the maximum finds an overflow before the multiplication could wrap to a small
        // number that would pass the extent check. The size is at least 1 here, so the division is
        // defined.
        if (byteCount > std::numeric_limits<std::uint64_t>::max() / size) fail(file, describe("is too large"));
        byteCount *= size;
        tensor.shape.push_back(static_cast<std::int64_t>(size));
    }

    // The parser stores a negative number as signed and 8.0 as floating point, so both are refused
    // here.
    if (!entry.contains("offset") || !entry["offset"].is_number_unsigned()) {
        fail(file, describe("needs a non-negative \"offset\""));
    }
    const auto offset = entry["offset"].get<std::uint64_t>();
    if (offset % width != 0) fail(file, describe("has an offset not aligned to its element size"));
    // The first test keeps the subtraction from wrapping below zero, and subtracting avoids a sum
    // that could overflow. In a file of 100 bytes, two float32 values at offset 96 need 8 bytes
    // where 4 remain, so they are refused.
    if (offset > bytes.size() || byteCount > bytes.size() - offset) {
        fail(file, describe("extends past the end of the file (" + std::to_string(bytes.size()) + " bytes)"));
    }
    tensor.bytes = bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(byteCount));
    return tensor;
}

} // namespace

MLModelWeights::MLModelWeights(const std::filesystem::path& file, const nlohmann::json& table) : file_(file)
{
    if (!table.is_array()) fail(file, "\"weights\" must be a list");
    // Returns before mapping, so an empty table needs no file.
    if (table.empty()) return;
    mapping_ = std::make_shared<const MappedFile>(file);
    for (const auto& entry : table) {
        MLWeightTensor tensor = readEntry(file, entry, mapping_->bytes());
        const std::string name = tensor.name;
        // A repeated name leaves the first tensor in the map and makes emplace report false, which
        // ends the construction.
        if (!tensors_.emplace(name, std::move(tensor)).second) fail(file, "weight \"" + name + "\" is listed twice");
    }
}

const MLWeightTensor& MLModelWeights::tensor(std::string_view name) const
{
    if (const auto* found = find(name)) return *found;
    throw MLModelError(MLModelError::Code::parameters, file_.string() + ": no weight \"" + std::string(name) + "\"");
}

// Returns null for an unknown name. The pointer refers into the map, so it is valid only as long
// as this object.
const MLWeightTensor* MLModelWeights::find(std::string_view name) const
{
    const auto found = tensors_.find(name);
    return found == tensors_.end() ? nullptr : &found->second;
}

} // namespace platform
