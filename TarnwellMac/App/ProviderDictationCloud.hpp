#pragma once

#include "TarnwellCore/Sync/CascadeLLMService.hpp"
#include "TarnwellCore/Sync/GroqService.hpp"
#include "TarnwellMac/App/DictationCloud.hpp"

namespace tarnwell {

// A dictation's cloud half on the real providers: Groq's speech to text, then the clean-up and
// voice-edit cascade. Both services must outlive it.
class ProviderDictationCloud final : public DictationCloud {
public:
    ProviderDictationCloud(GroqService& speech, CascadeLLMService& cleanup) : speech_(speech), cleanup_(cleanup) {}

    platform::Task<std::string> transcribeAudio(std::vector<std::uint8_t> wavData) override
    {
        // A dictation's own upload carries no record id: the record does not exist yet.
        return speech_.transcribeAudio(std::move(wavData), std::nullopt);
    }
    platform::Task<NormalizationResult> normalize(std::string spokenText, std::int64_t audioDurationMs) override
    {
        return cleanup_.normalize(std::move(spokenText), audioDurationMs);
    }
    platform::Task<std::string> editText(std::string original, std::string instruction) override
    {
        return cleanup_.editText(std::move(original), std::move(instruction));
    }

private:
    GroqService& speech_;
    CascadeLLMService& cleanup_;
};

} // namespace tarnwell
