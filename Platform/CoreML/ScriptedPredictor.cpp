/*
 * Turns a model folder's JSON parameters into one rule per declared output, then answers
 * predictions from those rules and the first elements of named inputs. Building starts from
 * default rules and lays the JSON over them, so names, types and token positions are checked
 * before a predictor is handed out. Prediction changes no member and fills newly allocated arrays,
 * so concurrent calls share only the rules.
 */
#include "Platform/CoreML/ScriptedPredictor.hpp"

#include "Platform/CoreML/MLDictionaryFeatureProvider.hpp"
#include "Platform/CoreML/MLModelError.hpp"

#include <algorithm>

namespace platform {

namespace {

[[noreturn]] void fail(const MLModelFolder& folder, const std::string& message)
{
    throw MLModelError(MLModelError::Code::parameters, folder.modelFile.string() + ": " + message);
}

// Run while the rules are built, so a misspelt input name is reported with the model file instead
// of surfacing at the first prediction.
void requireArrayInput(const MLModelFolder& folder, const std::string& name)
{
    const auto& inputs = folder.description.inputDescriptionsByName;
    const auto found = inputs.find(name);
    if (found == inputs.end() || !found->second.multiArrayConstraint) {
        fail(folder, "scripted rule reads \"" + name + "\", which is not a multi-array input");
    }
}

// Only an absent key gives the fallback; a key of the wrong type is an error.
double number(const MLModelFolder& folder, const nlohmann::json& rule, const char* key, double fallback)
{
    if (!rule.contains(key)) return fallback;
    if (!rule[key].is_number()) fail(folder, std::string("scripted \"") + key + "\" must be a number");
    return rule[key].get<double>();
}

// T must be the array's own element type, or values() throws std::logic_error.
template <class T>
void fillWith(MLMultiArray& array, T value)
{
    const auto values = array.values<T>();
    std::fill(values.begin(), values.end(), value);
}

void fillAll(MLMultiArray& array, double value)
{
    switch (array.dataType()) {
    case MLMultiArrayDataType::float16:
        fillWith(array, Float16(value));
        return;
    case MLMultiArrayDataType::float32:
        fillWith(array, static_cast<float>(value));
        return;
    case MLMultiArrayDataType::float64:
        fillWith(array, value);
        return;
    case MLMultiArrayDataType::int32:
    case MLMultiArrayDataType::int8:
        array.setValue(0, value); // converts with saturation
        // Copies the stored result of element 0, not the raw value: in an int8 array a fill of 300
        // is saturated to 127 first, and 127 is what the others receive.
        for (std::int64_t i = 1; i < array.count(); ++i) array.setValue(i, array.value(0));
        return;
    }
}

// A missing input and one that is not a multi-array end in the same error. Element 0 exists in any
// array, since no dimension can be below 1.
double firstElement(const MLFeatureProvider& inputs, const std::string& name)
{
    const auto value = inputs.featureValue(name);
    const auto array = value ? value->multiArrayValue() : nullptr;
    if (!array) throw MLModelError(MLModelError::Code::featureType, "Scripted model needs input \"" + name + "\"");
    return array->value(0);
}

} // namespace

std::shared_ptr<const MLPredictor> ScriptedPredictor::make(const MLModelFolder& folder, const MLModelConfiguration&)
{
    auto predictor = std::make_shared<ScriptedPredictor>();
    const auto& parameters = folder.parameters;
    if (parameters.contains("error")) {
        if (!parameters["error"].is_string()) fail(folder, "scripted \"error\" must be a string");
        predictor->error_ = parameters["error"].get<std::string>();
    }
    // Without "outputs" an empty object stands in, and the declared outputs keep their default
    // rule of zeros.
    const auto rules = parameters.value("outputs", nlohmann::json::object());
    if (!rules.is_object()) fail(folder, "scripted \"outputs\" must be an object");
    // The declared outputs go in first, so the lookup in the next loop can tell an undeclared name
    // from a declared one.
    for (const auto& [name, description] : folder.description.outputDescriptionsByName) {
        if (!description.multiArrayConstraint) fail(folder, "scripted output \"" + name + "\" must be a multi-array");
        predictor->outputs_.emplace(name, OutputRule{.constraint = *description.multiArrayConstraint});
    }
    for (const auto& [name, rule] : rules.items()) {
        const auto target = predictor->outputs_.find(name);
        if (target == predictor->outputs_.end()) fail(folder, "scripted rule for undeclared output \"" + name + "\"");
        if (!rule.is_object()) fail(folder, "scripted rule for \"" + name + "\" must be an object");
        OutputRule& output = target->second;
        // "fillFromInput" wins when both are given, because produce() looks at this number only if
        // no input is named.
        output.fill = number(folder, rule, "fill", 0);
        if (rule.contains("fillFromInput")) {
            if (!rule["fillFromInput"].is_string()) fail(folder, "scripted \"fillFromInput\" must be a name");
            output.fillFromInput = rule["fillFromInput"].get<std::string>();
            requireArrayInput(folder, *output.fillFromInput);
        }
        if (!rule.contains("peaks")) continue;
        const auto& peaks = rule["peaks"];
        if (!peaks.is_object() || !peaks.contains("input") || !peaks["input"].is_string() ||
            !peaks.contains("tokens") || !peaks["tokens"].is_array() || peaks["tokens"].empty()) {
            fail(folder, "scripted \"peaks\" of \"" + name + "\" needs an \"input\" and a non-empty \"tokens\" list");
        }
        Peaks script{
            .input = peaks["input"].get<std::string>(), .tokens = {}, .value = number(folder, peaks, "value", 0)};
        requireArrayInput(folder, script.input);
        // Tokens are positions in the last dimension: with a width of 4, tokens 0 to 3 pass while
        // -1 and 4 are refused. produce() relies on this, since a token of 4 would land in the
        // next row.
        const std::int64_t width = output.constraint.shape.back();
        for (const auto& token : peaks["tokens"]) {
            if (!token.is_number_integer() || token.get<std::int64_t>() < 0 || token.get<std::int64_t>() >= width) {
                fail(folder, "scripted peak of \"" + name + "\" lies outside its last dimension");
            }
            script.tokens.push_back(token.get<std::int64_t>());
        }
        output.peaks = std::move(script);
    }
    return predictor;
}

std::shared_ptr<MLFeatureProvider> ScriptedPredictor::predict(const MLFeatureProvider& inputs,
                                                              const MLPredictionOptions&) const
{
    // Thrown before the inputs are read, so a scripted failure does not depend on them.
    if (error_) throw MLModelError(MLModelError::Code::generic, *error_);
    MLDictionaryFeatureProvider::Dictionary values;
    for (const auto& [name, rule] : outputs_) values.emplace(name, MLFeatureValue(produce(rule, inputs)));
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(values));
}

std::shared_ptr<MLMultiArray> ScriptedPredictor::produce(const OutputRule& rule, const MLFeatureProvider& inputs) const
{
    auto array = std::make_shared<MLMultiArray>(rule.constraint.shape, rule.constraint.dataType);
    const double fill = rule.fillFromInput ? firstElement(inputs, *rule.fillFromInput) : rule.fill;
    // A new array is already zero-filled, so a fill of 0 needs no pass.
    if (fill != 0) fillAll(*array, fill);
    if (!rule.peaks) return array;

    // Negative values count as step 0 and fractions are cut off, so 2.7 gives step 2. Past the end
    // the last token repeats: with three tokens, step 5 reads tokens[2].
    const auto step = static_cast<std::int64_t>(std::max(0.0, firstElement(inputs, rule.peaks->input)));
    const auto& tokens = rule.peaks->tokens;
    const std::int64_t token = tokens[static_cast<std::size_t>(std::min<std::int64_t>(step, std::ssize(tokens) - 1))];
    const std::int64_t width = rule.constraint.shape.back();
    // A row is one run of the last dimension, which is contiguous in the row-major buffer. Shape
    // [2, 3, 4] has 24 / 4 = 6 rows, and token 1 sets linear indexes 1, 5, 9 and so on up to 21.
    for (std::int64_t row = 0; row < array->count() / width; ++row)
        array->setValue(row * width + token, rule.peaks->value);
    return array;
}

} // namespace platform
