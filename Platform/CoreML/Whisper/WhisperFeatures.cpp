/*
 * Compares the features a model folder declares with what a caller expects, and moves multi-arrays
 * in and out of predictions. Both declaration checks go through one lookup, and their failures
 * leave through one function that puts the model file's path before the message. Reading a
 * prediction's input and building a Float16 result use no folder, so their errors carry no path.
 */
#include "Platform/CoreML/Whisper/WhisperFeatures.hpp"

#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/CoreML/Whisper/Float16Conversion.hpp"

#include <stdexcept>

namespace platform::whisper {

namespace {

std::string describe(const std::vector<std::int64_t>& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

[[noreturn]] void fail(const MLModelFolder& folder, const std::string& message)
{
    throw MLModelError(MLModelError::Code::parameters, folder.modelFile.string() + ": " + message);
}

// Null covers two cases, a name that is not declared and a feature declared without a multi-array
// constraint, so callers may dereference the constraint once the pointer is non-null.
const MLFeatureDescription* lookup(const MLModelFolder& folder, Side side, const std::string& name)
{
    const auto& features =
        side == Side::input ? folder.description.inputDescriptionsByName : folder.description.outputDescriptionsByName;
    const auto found = features.find(name);
    if (found == features.end() || !found->second.multiArrayConstraint) return nullptr;
    return &found->second;
}

const char* sideName(Side side)
{
    return side == Side::input ? "input" : "output";
}

} // namespace

void requireFeature(const MLModelFolder& folder, Side side, const std::string& name, MLMultiArrayDataType dataType,
                    const std::vector<std::int64_t>& shape)
{
    const MLFeatureDescription* feature = lookup(folder, side, name);
    const std::string expected = to_string(dataType) + " " + describe(shape);
    if (feature == nullptr)
        fail(folder, std::string(sideName(side)) + " \"" + name + "\" (" + expected + ") is not declared");
    const auto& constraint = *feature->multiArrayConstraint;
    // Shapes must match exactly, in rank and in every dimension: [1, 80] does not satisfy [80].
    if (constraint.dataType != dataType || constraint.shape != shape) {
        fail(folder, std::string(sideName(side)) + " \"" + name + "\" is " + to_string(constraint.dataType) + " " +
                         describe(constraint.shape) + ", expected " + expected);
    }
}

std::vector<std::int64_t> declaredShape(const MLModelFolder& folder, Side side, const std::string& name)
{
    const MLFeatureDescription* feature = lookup(folder, side, name);
    if (feature == nullptr) fail(folder, std::string(sideName(side)) + " \"" + name + "\" is not declared");
    return feature->multiArrayConstraint->shape;
}

std::shared_ptr<MLMultiArray> inputArray(const MLFeatureProvider& inputs, const std::string& name)
{
    const auto value = inputs.featureValue(name);
    // An absent feature and one that holds no multi-array both end as a null array, and so give
    // the same error.
    auto array = value ? value->multiArrayValue() : nullptr;
    if (!array) throw MLModelError(MLModelError::Code::featureType, "Input feature \"" + name + "\" is missing");
    return array;
}

std::shared_ptr<MLMultiArray> float16Array(const std::vector<std::int64_t>& shape, const std::vector<float>& values)
{
    auto array = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float16);
    const auto halves = array->values<Float16>();
    // The conversion below writes as many elements as the array has, so a shorter `values` would
    // be read past its end.
    if (halves.size() != values.size()) throw std::logic_error("float16Array: shape and values disagree");
    float16::fromFloat(values.data(), halves.data(), halves.size());
    return array;
}

} // namespace platform::whisper
