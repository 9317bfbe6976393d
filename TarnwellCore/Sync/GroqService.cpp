/*
 * Transcribes one WAV per call: it fetches the bias prompt, picks the route, posts a multipart
 * form, records the metered call and decodes the transcript. The route sets URL and bearer
 * together, and its proxied flag later steers the failure handling and the usage labels. A refused
 * or failed transfer throws before the usage event, so it is not counted. The form builder and the
 * duration estimate are static and work from their arguments alone.
 */
#include "TarnwellCore/Sync/GroqService.hpp"

#include "Platform/Foundation/Text.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Platform/Tokenizers/Utf8.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"
#include "TarnwellCore/Sync/GroqError.hpp"
#include "TarnwellCore/Sync/GroqResponse.hpp"
#include "TarnwellCore/Sync/PromptConfigCloudPrompts.hpp"
#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {
namespace {

constexpr std::string_view transcriptionPath = "/openai/v1/audio/transcriptions";
constexpr std::string_view crlf = "\r\n";
// Everything past this many bytes counts as audio in the duration estimate.
constexpr std::size_t canonicalHeaderBytes = 44;
// The field takes bytes 28 to 31, inside the header, so the size check on the header also covers
// reading it.
constexpr std::size_t byteRateOffset = 28;
constexpr int rateLimitedStatus = 429;

// Where one transcription goes and with which bearer.
struct Destination {
    std::string url;
    std::string bearer;
    bool proxied = false;
};

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// The body as text when it is valid UTF-8, else `replacement`.
std::string bodyText(const std::string& body, std::string_view replacement)
{
    return platform::utf8::codePoints(body) ? body : std::string(replacement);
}

// Throws the GroqError of a reply that is not a success; the proxy logs its rate limit.
void rejectFailure(const platform::HttpResponse& response, bool proxied, const platform::Logger& log)
{
    if (response.status > 0 && isSuccess(response.status)) {
        return;
    }
    // Only the proxied 429 is logged, and with a shortened body; the error carries the body in
    // full. An unreadable body becomes an empty text here but "unknown" in the other failures.
    if (proxied && response.status == rateLimitedStatus) {
        log.error("[GroqService] Proxy HTTP 429 (vendor rate-limit) \u2014 body=%{public}s",
                  platform::Text::wellFormedPrefix(response.body, WireJson::loggedBodyCharacters).value_or("unknown"));
        throw GroqError::apiError(bodyText(response.body, ""));
    }
    // Also reached when the status is 0 or negative, so a reply without an HTTP status is an
    // apiError too.
    throw GroqError::apiError(bodyText(response.body, "unknown"));
}

} // namespace

GroqService& GroqService::shared()
{
    static GroqService service(CloudServiceCollaborators::application(), PromptConfigCloudPrompts::shared());
    return service;
}

// The collaborators are passed to cloud_ without a move because hosts.groq is still read for the
// URL. prompts_ is kept as a reference, not owned.
GroqService::GroqService(CloudServiceCollaborators collaborators, CloudPrompts& prompts)
    : cloud_(collaborators, timeouts),
      prompts_(prompts),
      sttURL_(collaborators.hosts.groq + std::string(transcriptionPath)),
      log_("com.tarnwell.core", "groq")
{
}

// In own-keys mode a missing own key gives an empty result; there is no fall-back to the developer
// key. The caller turns the empty string into noAPIKey.
platform::Task<std::string> GroqService::apiKey() const
{
    const auto routing = AIProxyRouting::config();
    if (routing && routing->mode == AIProxyMode::byokDirect) {
        co_return (co_await cloud_.keys.ownKey(BYOKProvider::groq)).value_or("");
    }
    co_return (co_await cloud_.keys.developerKey("groq_api_key", "GROQ_API_KEY")).value_or("");
}

platform::Task<std::string> GroqService::transcribeAudio(std::vector<std::uint8_t> wavData,
                                                         std::optional<std::string> recordId)
{
    // Awaited before the routing is read, so the route reflects the configuration after this wait.
    // It also runs for a call that then fails for want of a key.
    const auto biasPrompt = co_await prompts_.sttBiasPrompt();
    Destination destination;
    if (const auto routing = AIProxyRouting::config(); routing && routing->mode == AIProxyMode::proxy) {
        destination = Destination{.url = routing->proxyBaseURL.appendingPathComponent(proxyPath).string(),
                                  .bearer = routing->bearerUUID,
                                  .proxied = true};
    } else {
        auto key = co_await apiKey();
        destination = Destination{.url = sttURL_, .bearer = std::move(key), .proxied = false};
        // Tested on the destination because the key has been moved into it.
        if (destination.bearer.empty()) {
            throw GroqError::noAPIKey();
        }
    }
    // A fresh random boundary makes it practically impossible for the audio bytes to contain the
    // delimiter. The header and the body must carry the same value.
    const auto boundary = platform::Uuid::random().uuidString();
    platform::HttpRequest request;
    request.method = "POST";
    // The URL is moved out here; only the bearer and the proxied flag of the destination are used
    // from now on.
    request.url = std::move(destination.url);
    request.headers.set("Authorization", "Bearer " + destination.bearer);
    request.headers.set("Content-Type", "multipart/form-data; boundary=" + boundary);
    // The audio is copied into the body, so wavData stays intact for the estimate below.
    request.body = buildSTTMultipartBody(wavData, sttModel_, boundary, biasPrompt);
    request.timeout = timeouts.request;
    const auto audioSeconds = estimateAudioSeconds(wavData);

    // Started after the prompt and key waits, so the latency covers the transfer and not the
    // preparation.
    auto& clock = CloudTransport::taskClock();
    const auto start = clock.now();
    const auto response = co_await cloud_.transport.send(std::move(request));
    rejectFailure(response, destination.proxied, log_);

    // Counted before decoding: a success with an unreadable body was still a metered call.
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
    const auto routing = AIProxyRouting::config();
    const bool ownKeys = routing && routing->mode == AIProxyMode::byokDirect;
    // Speech is metered by duration, so the token counts stay absent; audioSeconds is absent too
    // when the header gives no usable byte rate.
    cloud_.usage.record(UsageTracker::Event{
        .clientEventId = platform::Uuid::random().uuidString(),
        .eventTs = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wallNow().time_since_epoch()).count(),
        .provider = destination.proxied ? "groq_proxy" : (ownKeys ? "groq_byok" : "groq"),
        .model = sttModel_,
        .tier = destination.proxied ? "commercial" : "",
        .operation = "stt",
        .inputTokens = std::nullopt,
        .outputTokens = std::nullopt,
        .audioSeconds = audioSeconds,
        .latencyMs = latency.count(),
        .recordId = std::move(recordId),
    });
    co_return GroqResponse::decode(response.body).text;
}

std::string GroqService::buildSTTMultipartBody(std::span<const std::uint8_t> wavData, std::string_view model,
                                               std::string_view boundary, const std::optional<std::string>& prompt)
{
    // Each part opens with this line. With boundary "abc" it is "--abc" and CR LF, while the
    // closing line adds two more dashes.
    const std::string delimiter = "--" + std::string(boundary) + std::string(crlf);
    std::string body;
    // A reservation that spares regrowing the buffer around a large recording; the 512 bytes leave
    // room for part headers and boundaries, and the string can still grow past it.
    body.reserve(wavData.size() + 512 + (prompt ? prompt->size() : 0));
    body += delimiter;
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n";
    body += "Content-Type: audio/wav\r\n\r\n";
    // Appended with an explicit length, since audio holds zero bytes that would end a C string.
    body.append(reinterpret_cast<const char*>(wavData.data()), wavData.size());
    // This line break belongs to the delimiter that follows, so the file part keeps exactly the
    // bytes of the WAV.
    body += crlf;
    body += delimiter;
    body += "Content-Disposition: form-data; name=\"model\"\r\n\r\n";
    body += model;
    body += crlf;
    // An empty prompt is left out like an absent one, so the form never has a blank prompt field.
    if (prompt && !prompt->empty()) {
        body += delimiter;
        body += "Content-Disposition: form-data; name=\"prompt\"\r\n\r\n";
        body += *prompt;
        body += crlf;
    }
    // The trailing dashes mark the end of the form; without them a receiver would expect another
    // part.
    body += "--" + std::string(boundary) + "--" + std::string(crlf);
    return body;
}

std::optional<double> GroqService::estimateAudioSeconds(std::span<const std::uint8_t> wavData)
{
    // Exactly 44 bytes is a header without audio, so it is refused as well; the check also keeps
    // the reads below within the data.
    if (wavData.size() <= canonicalHeaderBytes) {
        return std::nullopt;
    }
    std::uint32_t byteRate = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // WAV stores the number little-endian: bytes 00 7D 00 00 give 0x7D00, or 32000. The cast
        // comes before the shift because a promoted int could overflow into its sign bit at 24.
        byteRate |= static_cast<std::uint32_t>(wavData[byteRateOffset + i]) << (8 * i);
    }
    // A zero rate would make the division below give infinity.
    if (byteRate == 0) {
        return std::nullopt;
    }
    // A file of 96044 bytes at 32000 bytes per second gives 96000 / 32000 = 3.0 seconds.
    return static_cast<double>(wavData.size() - canonicalHeaderBytes) / static_cast<double>(byteRate);
}

} // namespace tarnwell
