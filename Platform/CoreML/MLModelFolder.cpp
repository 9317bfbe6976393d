/*
 * Reads model.json and checks it field by field, so that a kind's factory receives a description,
 * parameters and weights of the right form. The path is resolved to a file first, then the whole
 * document is parsed, and readDocument fills the remaining fields from it. Faults in the content
 * end as an MLModelError with the parameters code and the file's name, whether a check here finds
 * them or the JSON library throws. A model file that isn't there gets the io code instead.
 */
#include "Platform/CoreML/MLModelFolder.hpp"

#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/Foundation/BoundedJson.hpp"
#include "Platform/Foundation/JsonError.hpp"

namespace platform {

namespace {

constexpr int kFormatVersion = 1;

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& message)
{
    throw MLModelError(MLModelError::Code::parameters, file.string() + ": " + message);
}

// Turns the reader's JsonError into an MLModelError that names the file, so callers of read have
// one error type to handle for bad JSON.
nlohmann::json parseDocument(const std::filesystem::path& file)
{
    try {
        return readJsonFile(file, JsonLimits{.maximumBytes = MLModelFolder::maximumDocumentBytes});
    } catch (const JsonError& error) {
        fail(file, std::string("invalid JSON: ") + error.what());
    }
}

MLFeatureDescription readFeature(const std::filesystem::path& file, const nlohmann::json& entry)
{
    // The order of these tests matters: operator[] on a const JSON object requires that the key
    // exists, so contains has to come first.
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) {
        fail(file, "every feature needs a \"name\"");
    }
    MLFeatureDescription feature;
    feature.name = entry["name"].get<std::string>();
    // Captures the feature by reference, so the name must be set before the first message is
    // built.
    const auto describe = [&](const std::string& problem) { return "feature \"" + feature.name + "\" " + problem; };

    // A missing "type" means multiArray. One that is present but not a string makes the JSON
    // library throw, which read turns into an error naming the file.
    const std::string typeName = entry.value("type", std::string("multiArray"));
    const auto type = featureTypeFromString(typeName);
    if (!type) fail(file, describe("has unknown type \"" + typeName + "\""));
    feature.type = *type;
    if (entry.contains("optional")) {
        if (!entry["optional"].is_boolean()) fail(file, describe("has a non-Boolean \"optional\""));
        feature.isOptional = entry["optional"].get<bool>();
    }
    // Other types have no constraint; a "dataType" or "shape" given for them is not looked at.
    if (feature.type != MLFeatureType::multiArray) return feature;

    MLMultiArrayConstraint constraint;
    const auto dataType = entry.contains("dataType") && entry["dataType"].is_string()
                              ? multiArrayDataTypeFromString(entry["dataType"].get<std::string>())
                              : std::nullopt;
    // Covers three cases alike: the key is absent, its value is not a string, or the string is not
    // a known type.
    if (!dataType) fail(file, describe("has no known \"dataType\""));
    constraint.dataType = *dataType;
    if (!entry.contains("shape") || !entry["shape"].is_array() || entry["shape"].empty()) {
        fail(file, describe("needs a non-empty \"shape\""));
    }
    for (const auto& dimension : entry["shape"]) {
        // Values above the signed 64-bit range are refused as well: 2^63 is read as an unsigned
        // integer, turns negative in std::int64_t and fails the test for being below 1.
        if (!dimension.is_number_integer() || dimension.get<std::int64_t>() < 1) {
            fail(file, describe("has a dimension below 1"));
        }
        constraint.shape.push_back(dimension.get<std::int64_t>());
    }
    feature.multiArrayConstraint = std::move(constraint);
    return feature;
}

MLModelDescription::Descriptions readFeatures(const std::filesystem::path& file, const nlohmann::json& document,
                                              const char* key)
{
    if (!document.contains(key) || !document[key].is_array()) fail(file, std::string("\"") + key + "\" must be a list");
    MLModelDescription::Descriptions features;
    for (const auto& entry : document[key]) {
        MLFeatureDescription feature = readFeature(file, entry);
        // A separate copy, because the feature is moved into the map and the name is still needed
        // for the message about a duplicate.
        const std::string name = feature.name;
        if (!features.emplace(name, std::move(feature)).second) {
            fail(file, "feature \"" + name + "\" is listed twice in \"" + key + "\"");
        }
    }
    return features;
}

} // namespace

MLModelFolder MLModelFolder::read(const std::filesystem::path& location)
{
    // The overloads taking an error code return false where the others would throw, so a path that
    // can't be examined ends as "Model not found".
    std::error_code error;
    const bool isFolder = std::filesystem::is_directory(location, error);
    MLModelFolder folder;
    folder.location = location;
    folder.modelFile = isFolder ? location / "model.json" : location;
    if (!std::filesystem::is_regular_file(folder.modelFile, error)) {
        throw MLModelError(MLModelError::Code::io, "Model not found: " + folder.modelFile.string());
    }
    const auto& file = folder.modelFile;
    folder.json = parseDocument(file);
    // Catches type errors from value() and get() that no explicit check in readDocument or its
    // helpers met first.
    try {
        readDocument(folder);
    } catch (const nlohmann::json::exception& error) {
        fail(file, error.what()); // a value of another type than the format's
    }
    return folder;
}

// Fills the folder from its json member, so modelFile and json must be set before the call.
void MLModelFolder::readDocument(MLModelFolder& folder)
{
    const auto& file = folder.modelFile;
    const auto& document = folder.json;
    if (!document.is_object()) fail(file, "the document must be an object");
    // A missing version is refused like a wrong one. The JSON comparison looks at the type too, so
    // the string "1" does not equal the number 1.
    if (!document.contains("formatVersion") || document["formatVersion"] != kFormatVersion) {
        fail(file, "unsupported \"formatVersion\" (expected " + std::to_string(kFormatVersion) + ")");
    }
    if (!document.contains("kind") || !document["kind"].is_string()) fail(file, "needs a \"kind\"");
    folder.kind = document["kind"].get<std::string>();
    // The default applies only when the key is absent; an explicit null is kept and then refused
    // by the next check.
    folder.parameters = document.value("parameters", nlohmann::json::object());
    if (!folder.parameters.is_object()) fail(file, "\"parameters\" must be an object");
    folder.description.inputDescriptionsByName = readFeatures(file, document, "inputs");
    folder.description.outputDescriptionsByName = readFeatures(file, document, "outputs");

    const auto table = document.value("weights", nlohmann::json::array());
    // With an empty table weights.bin is not opened and need not exist, yet weights is still
    // non-null. A table that is not a list, such as a number, is refused by the MLModelWeights
    // constructor.
    folder.weights = table.empty() ? std::make_shared<const MLModelWeights>()
                                   : std::make_shared<const MLModelWeights>(file.parent_path() / "weights.bin", table);
}

} // namespace platform
