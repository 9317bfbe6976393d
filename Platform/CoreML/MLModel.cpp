/*
 * Turns a model on disk into an object that can predict, and guards each prediction on both sides.
 * Loading reads the folder, looks up its kind in the registry and lets that kind's factory build
 * the predictor. A prediction then gathers the declared inputs into a new provider, runs the
 * predictor and checks what comes back. Inputs and outputs share one check of type and shape, but
 * only inputs are converted when just the data type differs.
 */
#include "Platform/CoreML/MLModel.hpp"

#include "Platform/CoreML/MLDictionaryFeatureProvider.hpp"
#include "Platform/CoreML/MLModelError.hpp"

#include <string>
#include <utility>

namespace platform {

namespace {

std::string describe(const std::vector<std::int64_t>& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

[[noreturn]] void mismatch(const std::string& message)
{
    throw MLModelError(MLModelError::Code::featureType, message);
}

// Checks the feature type and shape; true when a multi-array also has the declared data type.
bool conformsInDataType(const MLFeatureDescription& description, const MLFeatureValue& value, const char* side)
{
    // Starts every message, for example: Input feature "key_cache" is ...
    const std::string subject = std::string(side) + " feature \"" + description.name + "\"";
    if (value.type() != description.type) {
        mismatch(subject + " is " + to_string(value.type()) + ", expected " + to_string(description.type));
    }
    // Without a constraint there is no shape or data type to compare, so a matching feature type
    // is enough.
    if (!description.multiArrayConstraint) return true;
    const auto& constraint = *description.multiArrayConstraint;
    // MLFeatureValue refuses a null array, and descriptions read from model.json carry a
    // constraint only for multi-arrays, so the pointer can be dereferenced.
    const auto array = value.multiArrayValue();
    // Shapes must be equal in rank and in each dimension: [1, 4] does not match [4], although both
    // hold four elements.
    if (array->shape() != constraint.shape) {
        mismatch(subject + " has shape " + describe(array->shape()) + ", expected " + describe(constraint.shape));
    }
    // A differing data type is returned, not thrown, because the caller decides: inputs are
    // converted, outputs are refused.
    return array->dataType() == constraint.dataType;
}

} // namespace

std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& location, const MLModelConfiguration& configuration,
                                       const MLModelKindRegistry& kinds)
{
    MLModelFolder folder = MLModelFolder::read(location);
    const MLPredictorFactory factory = kinds.find(folder.kind);
    if (!factory) {
        throw MLModelError(MLModelError::Code::parameters,
                           folder.modelFile.string() + ": unknown model kind \"" + folder.kind + "\"");
    }
    std::shared_ptr<const MLPredictor> predictor;
    // A factory may throw any standard exception. An MLModelError keeps its own code and message,
    // while others are wrapped so that the message names the model file. MLModelError derives from
    // std::runtime_error, so its handler must stay first or it would be wrapped too.
    try {
        predictor = factory(folder, configuration);
    } catch (const MLModelError&) {
        throw;
    } catch (const std::exception& error) {
        throw MLModelError(MLModelError::Code::parameters, folder.modelFile.string() + ": " + error.what());
    }
    if (!predictor) {
        throw MLModelError(MLModelError::Code::parameters,
                           folder.modelFile.string() + ": kind \"" + folder.kind + "\" built no predictor");
    }
    // The folder ends with this call and the model keeps only its description, so a predictor that
    // reads weights later must hold its own share of folder.weights.
    return std::make_shared<MLModel>(std::move(folder.description), configuration, std::move(predictor));
}

MLModel::MLModel(MLModelDescription description, MLModelConfiguration configuration,
                 std::shared_ptr<const MLPredictor> predictor)
    : description_(std::move(description)), configuration_(configuration), predictor_(std::move(predictor))
{
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input,
                                                       const MLPredictionOptions& options) const
{
    // The predictor sees this new provider, never the caller's, so it can rely on the declared
    // types and shapes.
    const auto inputs = conformingInputs(input);
    auto output = predictor_->predict(*inputs, options);
    if (!output) throw MLModelError(MLModelError::Code::generic, "The model produced no output");
    checkOutputs(*output);
    return output;
}

std::shared_ptr<MLFeatureProvider> MLModel::conformingInputs(const MLFeatureProvider& input) const
{
    MLDictionaryFeatureProvider::Dictionary values;
    // Walks the declared inputs, not the supplied ones, so an extra feature in the caller's
    // provider is ignored. An absent optional input is left out, and the predictor has to cope
    // with that.
    for (const auto& [name, description] : description_.inputDescriptionsByName) {
        const auto value = input.featureValue(name);
        if (!value) {
            if (description.isOptional) continue;
            mismatch("Input feature \"" + name + "\" is required but not specified");
        }
        if (conformsInDataType(description, *value, "Input")) {
            values.emplace(name, *value);
        } else {
            // conformsInDataType returns false only when a constraint exists, so it can be
            // dereferenced here. The conversion fills a new array and leaves the caller's array as
            // it was.
            values.emplace(
                name, MLFeatureValue(value->multiArrayValue()->converted(description.multiArrayConstraint->dataType)));
        }
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(values));
}

void MLModel::checkOutputs(const MLFeatureProvider& output) const
{
    for (const auto& [name, description] : description_.outputDescriptionsByName) {
        const auto value = output.featureValue(name);
        if (!value) {
            if (description.isOptional) continue;
            mismatch("Output feature \"" + name + "\" is missing from the prediction");
        }
        // A wrong data type counts as the predictor's error, so it is reported and not converted.
        if (!conformsInDataType(description, *value, "Output")) {
            mismatch("Output feature \"" + name + "\" is " + to_string(value->multiArrayValue()->dataType()) +
                     ", expected " + to_string(description.multiArrayConstraint->dataType));
        }
    }
}

} // namespace platform
