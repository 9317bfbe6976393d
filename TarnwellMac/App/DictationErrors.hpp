#pragma once

#include <exception>
#include <string>

// What the processing paths need to know of a failure they caught.
namespace tarnwell::DictationErrors {

// The local engine has no model loaded.
bool isModelNotLoaded(const std::exception_ptr& error);
// The cloud side ran out of time.
bool isGroqTimeout(const std::exception_ptr& error);

} // namespace tarnwell::DictationErrors
