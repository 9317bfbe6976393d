/*
 * Turns a word's timing into an ordered JSON object and back, and hashes it. Both JSON directions
 * rely on the same five keys and pass the three float fields through a matching pair of helpers,
 * so a change on one side needs its counterpart on the other.
 */
#include "Quillon/Core/Models/WordTiming.hpp"

#include "Quillon/Utilities/Hasher.hpp"
#include "Quillon/Utilities/JsonNumbers.hpp"

namespace quillon {

nlohmann::ordered_json WordTiming::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["word"] = word;
    json["tokens"] = tokens;
    json["start"] = floatJson(start);
    json["end"] = floatJson(end);
    json["probability"] = floatJson(probability);
    return json;
}

WordTiming WordTiming::fromJson(const nlohmann::ordered_json& json)
{
    // Each lookup with at throws when its key is absent, so a partial object never yields a
    // half-filled word.
    return {
        .word = json.at("word").get<std::string>(),
        .tokens = json.at("tokens").get<std::vector<std::int64_t>>(),
        .start = floatFromJson(json.at("start")),
        .end = floatFromJson(json.at("end")),
        .probability = floatFromJson(json.at("probability")),
    };
}

} // namespace quillon

std::size_t std::hash<quillon::WordTiming>::operator()(const quillon::WordTiming& word) const noexcept
{
    quillon::Hasher hasher;
    hasher.combine(word.word);
    // Hashing the length first marks where the variable-length token list ends and the fixed
    // fields begin.
    hasher.combine(static_cast<std::uint64_t>(word.tokens.size()));
    for (const std::int64_t token : word.tokens) hasher.combine(token);
    hasher.combine(word.start);
    hasher.combine(word.end);
    hasher.combine(word.probability);
    return hasher.finalize();
}
