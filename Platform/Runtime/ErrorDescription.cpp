/*
 * Rethrows the stored error so that the catch clauses can sort it; `error` must not be null.
 */
#include "Platform/Runtime/ErrorDescription.hpp"

namespace platform {

std::string describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace platform
