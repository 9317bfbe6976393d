/*
 * Converts a decoding task to text and to its JSON form and back, with to_string supplying the
 * member name for both writing and reading.
 */
#include "Quillon/Core/Models/DecodingTask.hpp"

namespace quillon {

std::string to_string(DecodingTask task)
{
    return task == DecodingTask::transcribe ? "transcribe" : "translate";
}

nlohmann::ordered_json toJson(DecodingTask task)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // The transcribe task becomes {"transcribe":{}}.
    json[to_string(task)] = nlohmann::ordered_json::object();
    return json;
}

DecodingTask decodingTaskFromJson(const nlohmann::ordered_json& json)
{
    using nlohmann::detail::type_error;
    if (!json.is_object()) {
        throw type_error::create(302, "DecodingTask must be an object", &json);
    }
    const bool transcribe = json.contains("transcribe");
    const bool translate = json.contains("translate");
    // Equal flags mean that neither name or both are present; other members beside a single task
    // name are ignored.
    if (transcribe == translate) {
        throw type_error::create(302, "Invalid number of keys found, expected one.", &json);
    }
    const auto task = transcribe ? DecodingTask::transcribe : DecodingTask::translate;
    // The member is known to exist by now, so only its type is in question: {"translate":null} is
    // refused.
    if (!json.at(to_string(task)).is_object()) {
        throw type_error::create(302, "DecodingTask value must be an object", &json);
    }
    return task;
}

} // namespace quillon
