/*
 * Returns references to process-wide service singletons, so callers never own them.
 */
#include "TarnwellCore/AIClientFactory.hpp"

namespace tarnwell::AIClientFactory {

CascadeLLMService& makeCascadeLLM()
{
    return CascadeLLMService::shared();
}

GroqService& makeGroqSTT()
{
    return GroqService::shared();
}

} // namespace tarnwell::AIClientFactory
