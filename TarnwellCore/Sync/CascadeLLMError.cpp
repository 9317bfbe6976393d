/*
 * Turns each way a chat-completion call or a whole cascade can fail into one exception with a
 * fixed case, a label and a detail. The named constructors fill only the fields their case uses,
 * and the private constructor composes the what() text from them. The cascade then reads
 * isRetryable() to choose between the next provider and stopping.
 */
#include "TarnwellCore/Sync/CascadeLLMError.hpp"

namespace tarnwell {
namespace {

std::string describe(CascadeLLMError::Case kind, const std::string& label, const std::string& detail)
{
    using Case = CascadeLLMError::Case;
    switch (kind) {
    case Case::rateLimited:
        return "Rate limited by " + label;
    case Case::serverError:
        return label + " server error: " + detail;
    case Case::apiError:
        return "LLM API error: " + detail;
    case Case::emptyResponse:
        return label + " returned empty response";
    case Case::responseFormatUnsupported:
        return label + " rejected response_format (E-1573, skipping): " + detail;
    case Case::allProvidersFailed:
        return "All LLM providers failed";
    }
    // Reached only if kind holds a value outside the enumerators; the switch has no default, so a
    // compiler can point out a newly added case.
    return "All LLM providers failed";
}

} // namespace

// The base class is initialised before the members, so describe() reads label and detail while
// they are still intact, and only afterwards are they moved into the fields.
CascadeLLMError::CascadeLLMError(Case kind, std::string label, std::string detail)
    : std::runtime_error(describe(kind, label, detail)),
      kind_(kind),
      label_(std::move(label)),
      detail_(std::move(detail))
{
}

CascadeLLMError CascadeLLMError::rateLimited(std::string label)
{
    return CascadeLLMError(Case::rateLimited, std::move(label), {});
}

CascadeLLMError CascadeLLMError::serverError(std::string label, std::string body)
{
    return CascadeLLMError(Case::serverError, std::move(label), std::move(body));
}

CascadeLLMError CascadeLLMError::apiError(std::string message)
{
    // The label stays empty, so a message that should name the provider or path has to contain it
    // already.
    return CascadeLLMError(Case::apiError, {}, std::move(message));
}

CascadeLLMError CascadeLLMError::emptyResponse(std::string label)
{
    return CascadeLLMError(Case::emptyResponse, std::move(label), {});
}

CascadeLLMError CascadeLLMError::responseFormatUnsupported(std::string label, std::string body)
{
    return CascadeLLMError(Case::responseFormatUnsupported, std::move(label), std::move(body));
}

CascadeLLMError CascadeLLMError::allProvidersFailed()
{
    return CascadeLLMError(Case::allProvidersFailed, {}, {});
}

bool CascadeLLMError::isRetryable() const
{
    // An empty response counts as final here, so a success without choices ends the cascade just
    // as a refusal does.
    return kind_ == Case::rateLimited || kind_ == Case::serverError || kind_ == Case::responseFormatUnsupported;
}

std::string CascadeLLMError::debugDescription() const
{
    switch (kind_) {
    case Case::rateLimited:
        return "rateLimited(" + label_ + ")";
    case Case::serverError:
        return "serverError(" + label_ + ", " + detail_ + ")";
    case Case::apiError:
        return "apiError(" + detail_ + ")";
    case Case::emptyResponse:
        return "emptyResponse(" + label_ + ")";
    case Case::responseFormatUnsupported:
        return "responseFormatUnsupported(" + label_ + ", " + detail_ + ")";
    case Case::allProvidersFailed:
        return "allProvidersFailed";
    }
    return "allProvidersFailed";
}

} // namespace tarnwell
