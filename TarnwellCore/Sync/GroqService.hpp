#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Logger.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Sync/CloudCredentials.hpp"
#include "TarnwellCore/Sync/CloudHosts.hpp"
#include "TarnwellCore/Sync/CloudKeyReader.hpp"
#include "TarnwellCore/Sync/CloudPrompts.hpp"
#include "TarnwellCore/Sync/CloudTransport.hpp"
#include "TarnwellCore/Sync/UsageTracker.hpp"

namespace tarnwell {

// Cloud speech to text with Groq's hosted Whisper. Each call reads the provider routing: in proxy
// mode the WAV goes through the service's proxy with the account's bearer; otherwise straight to
// Groq with the user's own key (own-keys mode) or the developer key (no routing). The vocabulary
// bias prompt rides along. Holds no mutable state: any number of calls may run at once.
class GroqService {
public:
    static constexpr std::chrono::seconds requestTimeout{30};
    static constexpr std::chrono::seconds sessionRequestTimeout{45};
    static constexpr std::chrono::seconds sessionResourceTimeout{120};
    static constexpr std::string_view proxyPath = "v1/proxy/groq";

    struct Collaborators {
        const CloudCredentials& credentials;
        CloudPrompts& prompts;
        UsageTracker& usage;
        CloudHosts hosts;
        platform::Executor& blockingPool; // runs the transfers; must outlive the service's calls
    };

    // The one client of the application: keychain keys, the account's bias prompt, the process
    // usage tracker, the public host, the shared blocking pool. Made on first use.
    static GroqService& shared();

    explicit GroqService(Collaborators collaborators);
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

    CloudKeyReader keys_;
    CloudPrompts& prompts_;
    UsageTracker& usage_;
    std::string sttURL_;
    std::string sttModel_ = "whisper-large-v3-turbo";
    CloudTransport transport_;
    platform::Logger log_;
};

} // namespace tarnwell
