/*
 * Serializes a result to indented JSON and passes it to writeFile; an exception while serializing
 * becomes a failed outcome before writeFile is reached.
 */
#include "Quillon/Utilities/WriteJSON.hpp"

namespace quillon {

Outcome<std::string> WriteJSON::write(const TranscriptionResult& result, const std::string& to,
                                      const std::optional<Options>&)
{
    std::string contents;
    try {
        contents = result.toJson().dump(2);
    } catch (...) {
        return Outcome<std::string>::failure(std::current_exception());
    }
    return writeFile(to, "json", contents);
}

} // namespace quillon
