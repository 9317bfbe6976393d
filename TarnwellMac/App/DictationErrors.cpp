/*
 * Each test rethrows the caught exception so that a catch clause can match its type, and any other
 * type answers false. The pointer must not be null, because std::rethrow_exception requires a real
 * exception.
 */
#include "TarnwellMac/App/DictationErrors.hpp"

#include "TarnwellInference/WhisperError.hpp"
#include "TarnwellMacDictation/GroqTimeoutError.hpp"

namespace tarnwell::DictationErrors {

bool isModelNotLoaded(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WhisperError& whisperError) {
        return whisperError.errorCase() == WhisperError::Case::modelNotLoaded;
    } catch (...) {
        return false;
    }
}

bool isGroqTimeout(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const GroqTimeoutError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace tarnwell::DictationErrors
