/*
 * Converts a transcription segment to and from JSON and hashes it. Floats pass through floatJson
 * and floatFromJson in both directions, and words through WordTiming. Token log probabilities need
 * helpers of their own, because JSON object keys are strings while the maps are keyed by integer
 * ids. The hash feeds the fields into one Hasher in a fixed order, with counts ahead of the lists.
 */
#include "Quillon/Core/Models/TranscriptionSegment.hpp"

#include <string>

#include "Quillon/Utilities/Hasher.hpp"
#include "Quillon/Utilities/JsonNumbers.hpp"

namespace quillon {

namespace {

using Json = nlohmann::ordered_json;

// One object per map, in list order; an empty map still gives an empty object, so positions
// survive a round trip. Ids are written in ascending numeric order, the map's own: 9 comes before
// 10.
Json logProbsJson(const std::vector<std::map<std::int64_t, float>>& logProbs)
{
    Json array = Json::array();
    for (const auto& entry : logProbs) {
        Json object = Json::object();
        for (const auto& [token, logProb] : entry) {
            object[std::to_string(token)] = floatJson(logProb);
        }
        array.push_back(std::move(object));
    }
    return array;
}

// Parses a whole key as a token id. The context is the JSON value the error refers to; it is
// passed by address, so it must outlive the call.
std::int64_t tokenKey(const std::string& key, const Json& context)
{
    std::size_t used = 0;
    std::int64_t token = 0;
    try {
        token = std::stoll(key, &used);
    } catch (const std::exception&) {
        // Zero marks failure, for text that is not a number as well as for one too large for 64
        // bits.
        used = 0;
    }
    // stoll stops at the first character it cannot use: "12ab" gives 12 with used = 2, but the
    // size is 4, so the key is refused. The zero test is needed for an empty key, whose size of 0
    // would otherwise match and pass as token 0.
    if (used == 0 || used != key.size()) {
        throw nlohmann::detail::type_error::create(302, "token id key is not an integer: " + key, &context);
    }
    return token;
}

std::vector<std::map<std::int64_t, float>> logProbsFromJson(const Json& json)
{
    std::vector<std::map<std::int64_t, float>> logProbs;
    // A JSON null has no elements and gives an empty list.
    for (const auto& object : json) {
        if (!object.is_object()) {
            throw nlohmann::detail::type_error::create(302, "tokenLogProbs entry must be an object", &object);
        }
        std::map<std::int64_t, float> entry;
        for (const auto& [key, value] : object.items()) {
            // Two spellings of one id, such as "7" and "07", share an entry, and the later value
            // wins.
            entry[tokenKey(key, object)] = floatFromJson(value);
        }
        logProbs.push_back(std::move(entry));
    }
    return logProbs;
}

} // namespace

Json TranscriptionSegment::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["seek"] = seek;
    json["start"] = floatJson(start);
    json["end"] = floatJson(end);
    json["text"] = text;
    json["tokens"] = tokens;
    json["tokenLogProbs"] = logProbsJson(tokenLogProbs);
    json["temperature"] = floatJson(temperature);
    json["avgLogprob"] = floatJson(avgLogprob);
    json["compressionRatio"] = floatJson(compressionRatio);
    json["noSpeechProb"] = floatJson(noSpeechProb);
    // An empty list is still written as an empty array, which reads back as present; leaving the
    // key out is reserved for absent words.
    if (words) {
        Json array = Json::array();
        for (const auto& word : *words) {
            array.push_back(word.toJson());
        }
        json["words"] = std::move(array);
    }
    return json;
}

TranscriptionSegment TranscriptionSegment::fromJson(const Json& json)
{
    // Designated initializers must follow the declaration order of the struct and are evaluated in
    // that order, so the first bad field is the one reported. Every key read here is required.
    TranscriptionSegment segment{
        .id = json.at("id").get<std::int64_t>(),
        .seek = json.at("seek").get<std::int64_t>(),
        .start = floatFromJson(json.at("start")),
        .end = floatFromJson(json.at("end")),
        .text = json.at("text").get<std::string>(),
        .tokens = json.at("tokens").get<std::vector<std::int64_t>>(),
        .tokenLogProbs = logProbsFromJson(json.at("tokenLogProbs")),
        .temperature = floatFromJson(json.at("temperature")),
        .avgLogprob = floatFromJson(json.at("avgLogprob")),
        .compressionRatio = floatFromJson(json.at("compressionRatio")),
        .noSpeechProb = floatFromJson(json.at("noSpeechProb")),
        .words = std::nullopt,
    };
    // contains() has to come first, because at() throws for a missing key.
    if (json.contains("words") && !json.at("words").is_null()) {
        std::vector<WordTiming> words;
        for (const auto& word : json.at("words")) {
            words.push_back(WordTiming::fromJson(word));
        }
        segment.words = std::move(words);
    }
    return segment;
}

} // namespace quillon

// Segments that compare equal must feed the same sequence here. As == treats -0 and +0 as equal,
// combining a float has to give both the same result. A field added to the struct joins the
// defaulted == by itself but needs its own line here to affect the hash.
std::size_t
std::hash<quillon::TranscriptionSegment>::operator()(const quillon::TranscriptionSegment& segment) const noexcept
{
    quillon::Hasher hasher;
    hasher.combine(segment.id);
    hasher.combine(segment.seek);
    hasher.combine(segment.start);
    hasher.combine(segment.end);
    hasher.combine(segment.text);
    hasher.combine(static_cast<std::uint64_t>(segment.tokens.size()));
    for (const std::int64_t token : segment.tokens) hasher.combine(token);
    hasher.combine(static_cast<std::uint64_t>(segment.tokenLogProbs.size()));
    for (const auto& entry : segment.tokenLogProbs) {
        // The inner count keeps the boundaries between maps: two maps of one pair each feed 2, 1,
        // pair, 1, pair, while one map with both pairs feeds 1, 2, pair, pair. Map iteration is
        // sorted by token, so insertion order has no effect.
        hasher.combine(static_cast<std::uint64_t>(entry.size()));
        for (const auto& [token, logProb] : entry) {
            hasher.combine(token);
            hasher.combine(logProb);
        }
    }
    hasher.combine(segment.temperature);
    hasher.combine(segment.avgLogprob);
    hasher.combine(segment.compressionRatio);
    hasher.combine(segment.noSpeechProb);
    // The flag tells absent words from an empty list: the first feeds just false, the second true
    // and then a count of 0.
    hasher.combine(segment.words.has_value());
    if (segment.words) {
        hasher.combine(static_cast<std::uint64_t>(segment.words->size()));
        for (const auto& word : *segment.words)
            hasher.combine(static_cast<std::uint64_t>(std::hash<quillon::WordTiming>{}(word)));
    }
    return hasher.finalize();
}
