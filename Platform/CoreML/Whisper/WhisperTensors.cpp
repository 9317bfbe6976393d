/*
 * Looks up weight tensors by name, checks each against the type and shape its caller expects, and
 * hands them out as float32 pointers, in-place rows or separate vectors. Access runs through
 * find(), so a mismatch throws before data is read. get() keeps widened float16 tensors in a map
 * that copies of the object share under one mutex, while copy() and take() leave that map alone.
 */
#include "Platform/CoreML/Whisper/WhisperTensors.hpp"

#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/CoreML/MappedFile.hpp"
#include "Platform/CoreML/Whisper/Float16Conversion.hpp"

namespace platform {

namespace {

std::string describe(const std::vector<std::int64_t>& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

} // namespace

WhisperTensors::WhisperTensors(std::shared_ptr<const MLModelWeights> weights, std::filesystem::path file)
    : weights_(std::move(weights)), file_(std::move(file)), widened_(std::make_shared<Widened>())
{
    // Replacing a null pointer with a default-constructed set lets find() dereference weights_
    // without a null check.
    if (!weights_) weights_ = std::make_shared<const MLModelWeights>();
}

const MLWeightTensor& WhisperTensors::find(const std::string& name, const std::vector<std::int64_t>& shape) const
{
    const MLWeightTensor* tensor = weights_->find(name);
    if (tensor == nullptr) {
        throw MLModelError(MLModelError::Code::parameters, file_.string() + ": no tensor " + name);
    }
    const bool readable =
        tensor->dataType == MLMultiArrayDataType::float32 || tensor->dataType == MLMultiArrayDataType::float16;
    // The shape must match exactly, rank and order included: a stored [2, 3] is refused for [3, 2]
    // and for [1, 2, 3], although the element counts agree.
    if (!readable || tensor->shape != shape) {
        throw MLModelError(MLModelError::Code::parameters,
                           file_.string() + ": tensor " + name + " is " + to_string(tensor->dataType) + " " +
                               describe(tensor->shape) + ", expected float32 or float16 " + describe(shape));
    }
    return *tensor;
}

const float* WhisperTensors::get(const std::string& name, const std::vector<std::int64_t>& shape) const
{
    const MLWeightTensor& tensor = find(name, shape);
    if (tensor.dataType == MLMultiArrayDataType::float32) return tensor.values<float>().data();
    // The lock spans lookup, widening and insertion, so threads asking for the same tensor widen
    // it once. copy() does not take this mutex, so calling it here cannot deadlock.
    std::lock_guard lock(widened_->mutex);
    auto found = widened_->tensors.find(name);
    if (found == widened_->tensors.end()) found = widened_->tensors.emplace(name, copy(name, shape)).first;
    // Map nodes stay put when others are inserted and no entry is erased here, so the pointer
    // lasts as long as some copy of this object holds widened_.
    return found->second.data();
}

whisper::WeightRows WhisperTensors::rows(const std::string& name, const std::vector<std::int64_t>& shape) const
{
    const MLWeightTensor& tensor = find(name, shape);
    if (tensor.dataType == MLMultiArrayDataType::float32) return {.single = tensor.values<float>().data()};
    return {.half = tensor.values<Float16>().data()};
}

std::vector<float> WhisperTensors::copy(const std::string& name, const std::vector<std::int64_t>& shape) const
{
    const MLWeightTensor& tensor = find(name, shape);
    if (tensor.dataType == MLMultiArrayDataType::float32) {
        const auto values = tensor.values<float>();
        return {values.begin(), values.end()};
    }
    const auto halves = tensor.values<Float16>();
    std::vector<float> values(halves.size());
    float16::toFloat(halves.data(), values.data(), halves.size());
    return values;
}

std::vector<float> WhisperTensors::take(const std::string& name, const std::vector<std::int64_t>& shape) const
{
    auto values = copy(name, shape);
    // This has to follow the copy: reading the tensor again would bring its pages back into
    // memory.
    MappedFile::dropPages(find(name, shape).bytes);
    return values;
}

bool WhisperTensors::isFloat16(const std::string& name, const std::vector<std::int64_t>& shape) const
{
    return find(name, shape).dataType == MLMultiArrayDataType::float16;
}

} // namespace platform
