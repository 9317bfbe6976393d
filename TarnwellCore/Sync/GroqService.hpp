#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Logger.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Sync/CloudConnection.hpp"
#include "TarnwellCore/Sync/CloudPrompts.hpp"

namespace tarnwell {

// Cloud speech to text with Groq's hosted Whisper. Each call reads the provider routing: in proxy
// mode the WAV goes through the service's proxy with the account's bearer; otherwise straight to
// Groq with the user's own key (own-keys mode) or the developer key (no routing). The vocabulary
// bias prompt rides along. Holds no mutable state: any number of calls may run at once.
class GroqService {
public:
    static constexpr CloudTimeouts timeouts = CloudTimeouts::speechToText;
    static constexpr std::string_view proxyPath = "v1/proxy/groq";

    // The one client of the application, over its collaborators and the account's bias prompt.
    // Made on first use.
    static GroqService& shared();

    // `prompts` gives the bias prompt; it must outlive the service's calls.
    GroqService(CloudServiceCollaborators collaborators, CloudPrompts& prompts);
    GroqService(const GroqService&) = delete;
    GroqService& operator=(const GroqService&) = delete;

    const std::string& sttURL() const { return sttURL_; }
    const std::string& sttModel() const { return sttModel_; }

    // The transcript of a complete WAV file as the service gives it (not trimmed). `recordId` only
    // labels the usage event. A success status records one usage event before the reply is
    // decoded. Throws GroqError (no key on the direct route: nothing is sent; a refusal:
    // "Groq API error: " and the body), platform::HttpError for a transport failure,
    // platform::CancellationError when cancelled, and nlohmann::json::exception for a success
    // whose body has no text "text".
    platform::Task<std::string> transcribeAudio(std::vector<std::uint8_t> wavData, std::optional<std::string> recordId);

    // The multipart/form-data body: the file part ("audio.wav", audio/wav), the model part, and the
    // prompt part only for a present, non-empty prompt, closed by "--boundary--" and CR LF.
    static std::string buildSTTMultipartBody(std::span<const std::uint8_t> wavData, std::string_view model,
                                             std::string_view boundary, const std::optional<std::string>& prompt);

    // (bytes - 44) / byte rate, the byte rate read at offset 28 of the canonical header; absent for
    // fewer than 45 bytes or a byte rate of 0.
    static std::optional<double> estimateAudioSeconds(std::span<const std::uint8_t> wavData);

private:
    // The key of the direct route: the own Groq key in own-keys mode, else the developer key; empty
    // when there is none.
    platform::Task<std::string> apiKey() const;

    CloudConnection cloud_;
    CloudPrompts& prompts_;
    std::string sttURL_;
    std::string sttModel_ = "whisper-large-v3-turbo";
    platform::Logger log_;
};

} // namespace tarnwell
