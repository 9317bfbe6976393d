#pragma once

#include "TarnwellCore/Sync/CascadeLLMService.hpp"
#include "TarnwellCore/Sync/GroqService.hpp"

// Hands out the process's shared cloud clients, each made on first use.
namespace tarnwell::AIClientFactory {

CascadeLLMService& makeCascadeLLM();
GroqService& makeGroqSTT();

} // namespace tarnwell::AIClientFactory
