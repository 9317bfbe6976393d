/*
 * Builds the user messages by plain concatenation under fixed headings; the edit instruction comes
 * last and, unlike the texts, stands without quotation marks.
 */
#include "TarnwellCore/Sync/ChatMessages.hpp"

namespace tarnwell::ChatMessages {

std::string cleanUp(std::string_view spokenText)
{
    return "### RAW TEXT:\n\"\"\"\n" + std::string(spokenText) + "\n\"\"\"";
}

std::string edit(std::string_view original, std::string_view instruction)
{
    return "### TEXT TO EDIT:\n\"\"\"\n" + std::string(original) + "\n\"\"\"\n\n### EDIT INSTRUCTION:\n" +
           std::string(instruction);
}

} // namespace tarnwell::ChatMessages
