#pragma once

#include "Platform/CoreML/MLModelDescription.hpp"
#include "Platform/CoreML/MLModelWeights.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace platform {

// A model on disk, read and checked, as a model kind's factory receives it.
//
// A model is a folder `<Name>.mlmodelc/` holding `model.json` and, when the model has weights,
// `weights.bin`. The package form `<Name>.mlpackage/Data/com.apple.CoreML/model.mlmodel` is a
// file holding the same JSON, with `weights.bin` beside it.
//
// model.json:
//   {
//     "formatVersion": 1,
//     "kind": "scripted",                    // selects the predictor, see MLModelKindRegistry
//     "inputs":  [ <feature>, ... ],
//     "outputs": [ <feature>, ... ],
//     "parameters": { ... },                 // optional; the kind's own hyper-parameters
//     "weights": [ <weight>, ... ]           // optional; tensors stored in weights.bin
//   }
//   <feature>: { "name": "key_cache", "type": "multiArray", "dataType": "float16",
//                "shape": [1, 1536, 1, 224], "optional": false }
//     "type" is "multiArray" (the default), "int64", "float64" or "string"; "dataType" and
//     "shape" are required for multi-arrays; "dataType" is "float16", "float32", "float64",
//     "int32" or "int8"; "optional" defaults to false.
//   <weight>: { "name": "decoder.embed_tokens", "dataType": "float16", "shape": [51865, 384],
//               "offset": 0 }
//     "offset" is in bytes from the start of weights.bin and a multiple of the element size;
//     the tensor is the product of the shape's elements, row-major, little-endian.
struct MLModelFolder {
    std::filesystem::path location;  // what was asked for: the folder or the package's model file
    std::filesystem::path modelFile; // the model.json actually read
    nlohmann::json json;             // the whole document
    std::string kind;
    nlohmann::json parameters; // an empty object when absent
    MLModelDescription description;
    std::shared_ptr<const MLModelWeights> weights;

    // model.json holds descriptions, not data; a longer one is refused.
    static constexpr std::size_t maximumDocumentBytes = 16 * 1024 * 1024;

    // Throws MLModelError naming the file for a missing or malformed model (a document longer
    // than maximumDocumentBytes or nested deeper than JsonLimits' default included).
    static MLModelFolder read(const std::filesystem::path& location);

private:
    static void readDocument(MLModelFolder& folder);
};

} // namespace platform
