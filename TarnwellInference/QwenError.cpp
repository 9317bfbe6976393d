/*
 * Builds each failure the engine can throw through a named factory that pairs a Case with its
 * fixed text; failedToLoad also puts the path into the text that what() returns.
 */
#include "TarnwellInference/QwenError.hpp"

namespace tarnwell {

QwenError::QwenError(Case errorCase, const std::string& description) : std::runtime_error(description), case_(errorCase)
{
}

QwenError QwenError::failedToLoad(const std::string& path)
{
    return {Case::failedToLoad, "Failed to load: " + path};
}

QwenError QwenError::modelNotLoaded()
{
    return {Case::modelNotLoaded, "Qwen model not loaded"};
}

QwenError QwenError::failedToCreateContext()
{
    return {Case::failedToCreateContext, "Failed to create context"};
}

QwenError QwenError::decodeFailed()
{
    return {Case::decodeFailed, "Decode failed"};
}

} // namespace tarnwell
