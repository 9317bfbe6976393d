#pragma once

// The pieces of a whole dictation that a test scripts: a microphone that hears what the test plays,
// the speech clip it plays, and the loopback service's transcription and clean-up answers.

#include "TestSupport/HttpTestServer.hpp"
#include "TestSupport/PulseAudioTestServer.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop_test {

// A sound server's modules for a default microphone "vmic" that hears what is played into the
// sink "vsink", both 16 kHz mono.
inline const std::vector<std::string> microphoneModules{
    "module-null-sink sink_name=vsink rate=16000 channels=1 channel_map=mono",
    "module-remap-source master=vsink.monitor source_name=vmic channels=1 channel_map=mono"};

// Makes "vmic" the default source of `sound`, started with microphoneModules. Why a test cannot
// dictate into it (no sound server runs here, or it refused the microphone), or nothing.
inline std::optional<std::string> useTestMicrophone(platform::testing::PulseAudioTestServer& sound)
{
    if (sound.skipReason()) {
        return *sound.skipReason();
    }
    if (sound.pactl({"set-default-source", "vmic"}) != 0) {
        return "the test sound server refused its microphone as the default source";
    }
    return std::nullopt;
}

// Over 3 s of speech (from pocketsphinx-testdata).
inline constexpr std::string_view speechClip =
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav";

inline const platform::HttpHeaders jsonHeaders{{"Content-Type", "application/json"}};

// The service's transcription answers `text` to every recording.
inline void transcriptionAnswers(platform::HttpTestServer& service, const std::string& text)
{
    service.route("POST", "/v1/proxy/groq",
                  platform::HttpTestServer::Response{.headers = jsonHeaders,
                                                     .body = nlohmann::json{{"text", text}}.dump()});
}

// The clean-up cascade's providers, in the order it tries them.
inline constexpr std::array<const char*, 2> cleanupProviders{"/v1/proxy/gemini", "/v1/proxy/groq-llm"};

// A clean-up provider's reply whose text is `content`.
inline platform::HttpTestServer::Response cleanupReply(const std::string& content)
{
    const std::string body =
        R"({"choices": [{"message": {"role": "assistant", "content": )" + nlohmann::json(content).dump() + "}}]}";
    return {.headers = jsonHeaders, .body = body};
}

// Whichever provider the clean-up cascade tries first answers `content`.
inline void cleanupAnswers(platform::HttpTestServer& service, const std::string& content)
{
    for (const char* provider : cleanupProviders) {
        service.route("POST", provider, cleanupReply(content));
    }
}

} // namespace desktop_test
